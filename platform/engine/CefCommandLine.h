// CefCommandLine: a process command line as the engine reads it: the program,
// switches with optional values, and plain arguments.
//
// Parsing (InitFromArgv): argv[0] is the program. A later entry that begins
// with "--" or "-" (and is longer than that prefix) is a switch: the prefix is
// dropped and the text up to the first "=" is the switch's name, the rest its
// value ("--url=https://x" gives "url" = "https://x"; "--offline" gives
// "offline" = ""). Names are kept as written (compared case-sensitively). A
// switch given twice keeps its last value. The entry "--" ends the switches:
// everything after it is an argument, as is every entry that is not a switch.
//
// The global command line (GetGlobalCommandLine) is the one the engine was
// started with, after the application amended it; it exists between
// CefInitialize and CefShutdown and is read-only: its Append calls do nothing.
//
// Made with CreateCommandLine(), held through CefRefPtr. Threads: every member
// takes the object's own lock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

class CefCommandLine : public CefBaseRefCounted {
public:
    typedef std::vector<CefString> ArgumentList;
    typedef std::map<CefString, CefString> SwitchMap;

    // A new, empty, writable command line.
    static CefRefPtr<CefCommandLine> CreateCommandLine();
    // The engine's command line; null while the engine is not running.
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

    bool IsValid() { return true; }
    bool IsReadOnly();
    // A writable copy.
    CefRefPtr<CefCommandLine> Copy();

    // Replaces the content with `argv` (see above). A null argv, or argc < 1,
    // leaves an empty command line.
    void InitFromArgv(int argc, const char* const* argv);
    // Empties the command line.
    void Reset();

    // Program, switches (as "--name" or "--name=value", in name order), "--"
    // when there are arguments, then the arguments.
    void GetArgv(std::vector<CefString>& argv);
    CefString GetCommandLineString();

    CefString GetProgram();
    void SetProgram(const CefString& program);

    bool HasSwitches();
    bool HasSwitch(const CefString& name);
    // The switch's value; empty when it has none or is absent.
    CefString GetSwitchValue(const CefString& name);
    void GetSwitches(SwitchMap& switches);
    void AppendSwitch(const CefString& name);
    void AppendSwitchWithValue(const CefString& name, const CefString& value);

    bool HasArguments();
    void GetArguments(ArgumentList& arguments);
    void AppendArgument(const CefString& argument);

    // Engine use: makes the object read-only for good.
    void SetReadOnly();

private:
    CefCommandLine() = default;
    ~CefCommandLine() override = default;

    std::mutex lock_;
    bool readOnly_ = false;
    std::string program_;
    SwitchMap switches_;
    ArgumentList arguments_;
    IMPLEMENT_REFCOUNTING(CefCommandLine);
};
