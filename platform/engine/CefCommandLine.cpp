/*
 * Holds a process command line as a program name, a map of switches and a list of plain arguments,
 * each object guarded by its own mutex. InitFromArgv splits argv into those three parts, and
 * GetArgv rebuilds them in a fixed form that GetCommandLineString joins with spaces. A read-only
 * flag, set by SetReadOnly and never cleared, turns InitFromArgv, Reset, SetProgram,
 * AppendSwitchWithValue and AppendArgument into no-ops. CreateCommandLine and Copy yield writable
 * objects.
 */
#include "platform/engine/CefCommandLine.h"

#include <cstring>

#include "platform/engine/CefEngine.h"

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
    return new CefCommandLine();
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    return CefEngineGlobalCommandLine();
}

bool CefCommandLine::IsReadOnly() {
    std::lock_guard<std::mutex> guard(lock_);
    return readOnly_;
}

void CefCommandLine::SetReadOnly() {
    std::lock_guard<std::mutex> guard(lock_);
    readOnly_ = true;
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() {
    // The copy is made before the lock is taken, and its readOnly_ keeps its default false, so
    // copying the read-only global command line gives a writable one.
    CefRefPtr<CefCommandLine> copy = CreateCommandLine();
    std::lock_guard<std::mutex> guard(lock_);
    copy->program_ = program_;
    copy->switches_ = switches_;
    copy->arguments_ = arguments_;
    return copy;
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
    std::lock_guard<std::mutex> guard(lock_);
    // A read-only object is left untouched, including the clearing below.
    if (readOnly_) return;
    program_.clear();
    switches_.clear();
    arguments_.clear();
    // Clearing has already happened, so a null argv or argc of 0 still empties a writable object.
    if (argv == nullptr || argc < 1) return;
    program_ = argv[0] ? argv[0] : "";
    bool switchesEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string entry = argv[i] ? argv[i] : "";
        // Only the first "--" ends the switches; a later "--" has no prefix and is kept as a plain
        // argument.
        if (!switchesEnded && entry == "--") {
            switchesEnded = true;
            continue;
        }
        size_t prefix = 0;
        if (!switchesEnded) {
            // "--" is tested before "-", so "--x" drops two characters, while "---x" gives the
            // name "-x".
            if (entry.compare(0, 2, "--") == 0)
                prefix = 2;
            else if (entry.compare(0, 1, "-") == 0)
                prefix = 1;
        }
        const size_t equals = entry.find('=', prefix);
        const size_t nameEnd = equals == std::string::npos ? entry.size() : equals;
        // An entry with no prefix, or with nothing between the prefix and "=" or the end, is an
        // argument: "-" alone and "--=x" both land here.
        if (prefix == 0 || nameEnd == prefix) {
            arguments_.push_back(entry);
            continue;
        }
        const std::string name = entry.substr(prefix, nameEnd - prefix);
        const std::string value = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
        // Assignment overwrites, so "--a=1 --a=2" leaves a = "2".
        switches_[name] = value;
    }
}

void CefCommandLine::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    if (readOnly_) return;
    program_.clear();
    switches_.clear();
    arguments_.clear();
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) {
    std::lock_guard<std::mutex> guard(lock_);
    argv.clear();
    // The program is pushed even when empty, so argv always has at least one entry.
    argv.push_back(program_);
    for (const auto& entry : switches_) {
        // Switches come out in map order, not input order: "--b --a=1" returns "--a=1" then "--b".
        // An empty value drops the "=", so "--x=" comes back as "--x".
        std::string text = "--" + entry.first.ToString();
        if (!entry.second.empty()) text += "=" + entry.second.ToString();
        argv.push_back(text);
    }
    // The separator keeps arguments that start with "-" from being read as switches when the
    // result is passed back to InitFromArgv.
    if (!arguments_.empty()) argv.push_back(CefString("--"));
    for (const CefString& argument : arguments_) argv.push_back(argument);
}

CefString CefCommandLine::GetCommandLineString() {
    std::vector<CefString> argv;
    // GetArgv takes the lock itself; the joining below runs unlocked on that snapshot.
    GetArgv(argv);
    std::string text;
    for (const CefString& entry : argv) {
        if (!text.empty()) text += " ";
        text += entry.ToString();
    }
    return text;
}

CefString CefCommandLine::GetProgram() {
    std::lock_guard<std::mutex> guard(lock_);
    return program_;
}

void CefCommandLine::SetProgram(const CefString& program) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!readOnly_) program_ = program.ToString();
}

bool CefCommandLine::HasSwitches() {
    std::lock_guard<std::mutex> guard(lock_);
    return !switches_.empty();
}

bool CefCommandLine::HasSwitch(const CefString& name) {
    std::lock_guard<std::mutex> guard(lock_);
    return switches_.count(name) > 0;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = switches_.find(name);
    // A missing switch and a switch with an empty value both give an empty string; HasSwitch tells
    // them apart.
    return found == switches_.end() ? CefString() : found->second;
}

void CefCommandLine::GetSwitches(SwitchMap& switches) {
    std::lock_guard<std::mutex> guard(lock_);
    switches = switches_;
}

void CefCommandLine::AppendSwitch(const CefString& name) {
    // The empty value means GetArgv prints this switch as a bare "--name".
    AppendSwitchWithValue(name, CefString());
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Empty names are dropped, and an existing name has its value replaced.
    if (readOnly_ || name.empty()) return;
    switches_[name] = value;
}

bool CefCommandLine::HasArguments() {
    std::lock_guard<std::mutex> guard(lock_);
    return !arguments_.empty();
}

void CefCommandLine::GetArguments(ArgumentList& arguments) {
    std::lock_guard<std::mutex> guard(lock_);
    arguments = arguments_;
}

void CefCommandLine::AppendArgument(const CefString& argument) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!readOnly_) arguments_.push_back(argument);
}
