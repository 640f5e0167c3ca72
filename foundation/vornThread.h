// The program's one thread launcher: every background thread (polls, loops,
// order operations, menu reloads) starts here, detached, with a name that
// debuggers and sanitizer reports show.
//
// Lifetime: the thread is never joined. Whatever the body uses must stay valid
// until it ends, so the body holds what it needs by value: a std::shared_ptr to
// the object it works on (or a std::weak_ptr it locks at each use), never a
// plain pointer to an object that someone else may free.
//
// Reuse: a thread whose body has ended parks (at most eight at once, each for
// at most 30 s) and runs the next body handed to vornStartThread, so a body
// usually starts without the cost of a new thread. A body therefore leaves no
// thread-local state behind that the next one could mistake for its own, and
// what it captured is released as soon as it returns. A thread that has run
// kThreadMostBodies bodies ends instead of parking: the freed blocks its
// allocator cache keeps (counted as in use until it ends) go back, where the
// one or two threads that served the polls every few seconds kept them all day.
//
// A pool's long-lived worker starts with vornStartNewThread instead: on a
// thread made for it, never a parked one, that ends with its body. A worker
// handing its place to a new one (vornIdleStack) so gives back its allocator
// cache of freed blocks, and its successor starts with none.
//
// Failures: when the system cannot start a thread, the result is false and the
// body is not run; nothing throws.
#pragma once

#include <cstdint>
#include <functional>

constexpr int kThreadMostBodies = 16;

// Starts `body` on a new detached thread named `name` (the first 15 bytes are
// kept; null for no name). True when the thread was started.
bool vornStartThread(const char* name, std::function<void()> body);
// As vornStartThread, on a new thread that ends with the body.
bool vornStartNewThread(const char* name, std::function<void()> body);

// Bodies this launcher has started since the process began, on new threads or
// parked ones (any thread may ask).
uint64_t vornThreadsStarted();

// While `refused`, vornStartThread starts nothing and answers false, as when
// the system has no thread to give (a process limit reached), so a test sees
// the program then. Threads running already go on. Any thread.
void vornRefuseThreads(bool refused);
