#include "shell/QLNDescriptorBudget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>

namespace {

// Far above any need of the gateway: a hard limit of "unlimited" is not
// raised to beyond what the kernel allows a process anyway.
constexpr rlim_t kHighestWanted = rlim_t(1) << 20;

// The soft limit, raised to the hard one where allowed.
size_t raisedLimit() {
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    const rlim_t wanted = std::min(limit.rlim_max, kHighestWanted);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return std::min(limit.rlim_cur, kHighestWanted);
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
    return limit.rlim_cur;
}

// The descriptors open now: the entries of /proc/self/fd (less the one that
// reads it), or else those below the limit that answer.
size_t openDescriptors(size_t limit) {
    if (DIR* folder = opendir("/proc/self/fd")) {
        size_t count = 0;
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(folder);
        return count > 0 ? count - 1 : 0;
    }
    size_t count = 0;
    for (int fd = 0; fd < static_cast<int>(std::min<size_t>(limit, 65536)); ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

}  // namespace

size_t QLNDescriptorBudget::exchangeReserve() {
    return size_t(CefEngineThreads::kMaxBlockingThreads) + kStreams + kClientCalls + kOrderCalls + kKeptAlive + kFiles;
}

QLNDescriptorBudget QLNDescriptorBudget::Plan(size_t limit, size_t inUse, size_t wantedPlaces) {
    QLNDescriptorBudget budget;
    budget.limit = limit;
    budget.inUse = inUse;
    budget.reserve = std::max(exchangeReserve(), std::min<size_t>(limit / 4, 256));
    budget.orderWorkers = std::min(budget.reserve - (exchangeReserve() - kOrderCalls),
                                   size_t(BetfairOrderWorkers::kMostWorkers));
    const size_t taken = inUse + kOwn + budget.reserve;
    const size_t room = limit > taken ? limit - taken : 0;
    budget.lingering = std::min(room / 4, kMostLingering);
    // The least room whose places (what lingering leaves) are kFewestPlaces.
    size_t fewestRoom = kFewestPlaces;
    while (fewestRoom - fewestRoom / 4 < kFewestPlaces) ++fewestRoom;
    budget.lingeringAtNeeded = fewestRoom - kFewestPlaces;
    budget.needed = inUse + kOwn + exchangeReserve() + kFewestPlaces + budget.lingeringAtNeeded;
    budget.places = std::max<size_t>(std::min(room - budget.lingering, wantedPlaces), 1);
    return budget;
}

QLNDescriptorBudget QLNDescriptorBudget::Measure(size_t wantedPlaces) {
    const size_t limit = raisedLimit();
    return Plan(limit, openDescriptors(limit), wantedPlaces);
}
