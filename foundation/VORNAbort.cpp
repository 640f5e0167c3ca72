/*
 * Shuts down the sockets enlisted by a piece of work when abort() is called. Scopes nest through
 * the thread-local gCurrent: each one saves the previous abort and restores it on destruction.
 */
#include "foundation/VORNAbort.h"

#include <sys/socket.h>

#include <algorithm>
#include <utility>

namespace {

thread_local std::shared_ptr<VORNAbort> gCurrent;

}  // namespace

void VORNAbort::abort() {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the same lock as enlist, so no descriptor can join after this shutdown loop, and a
    // second call returns at once.
    if (done_.exchange(true)) return;
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

std::shared_ptr<VORNAbort> VORNAbort::current() {
    return gCurrent;
}

VORNAbort::Scope::Scope(std::shared_ptr<VORNAbort> abort) : previous_(std::move(gCurrent)) {
    gCurrent = std::move(abort);
}

VORNAbort::Scope::~Scope() {
    gCurrent = std::move(previous_);
}

bool VORNAbort::enlist(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    if (done_.load()) return false;
    fds_.push_back(fd);
    return true;
}

void VORNAbort::release(int fd) {
    std::lock_guard<std::mutex> guard(lock_);
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
}
