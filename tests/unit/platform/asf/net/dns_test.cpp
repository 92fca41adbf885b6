// A name lookup that never ends must not hold up a transfer that is cancelled or runs out of time:
// Stop and Load's own bound depend on it. The test runs in a child process with a network of its
// own (loopback only, so nothing can leave the machine) and its own view of /etc/resolv.conf and
// /etc/nsswitch.conf, naming a resolver on 127.0.0.1 that takes the queries and never answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/asf/net/http.h"
#include "tests/support/wait.h"

namespace asf::testing {
namespace {

// How the child ends.
enum Outcome { kReturned = 0, kHung = 1, kNoPrivateNetwork = 2, kNoQuery = 3 };

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

bool LoopbackUp() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
              (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
    if (s >= 0) close(s);
    return up;
}

// A network namespace and a mount namespace, made as root or else inside a user namespace of our
// own; then the resolver files of `folder` over the system's. Single-threaded callers only.
bool EnterPrivateNetwork(const std::string& folder) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
        if (!WriteFile("/proc/self/setgroups", "deny") ||
            !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    // Thirty seconds a try, five tries: a lookup that is waited for outlasts any bound below.
    const std::string resolv = folder + "/resolv.conf", nsswitch = folder + "/nsswitch.conf";
    return WriteFile(resolv, "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n") &&
           WriteFile(nsswitch, "hosts: dns\n") &&
           mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
           mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0 && LoopbackUp();
}

// A resolver that reads nothing and answers nothing; -1 when port 53 cannot be had.
int SilentResolver() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return s;
}

class Nothing final : public net::HttpReceiver {
public:
    void OnHeadLine(std::string_view) override {}
    bool OnBody(std::span<const uint8_t>) override { return true; }
    bool HasHeader() const override { return false; }
};

// In the child: a transfer to a name the resolver never answers, cancelled once the query arrived.
Outcome CancelDuringLookup(const std::string& folder) {
    if (!EnterPrivateNetwork(folder)) return kNoPrivateNetwork;
    int resolver = SilentResolver();
    if (resolver < 0) return kNoPrivateNetwork;
    net::Canceller canceller;
    std::atomic<bool> returned{false};
    std::thread transfer([&] {
        Nothing receiver;
        net::Fetch({"http://no-answer.zavuveraz.test/D11Cam4", {}, true, 0, {}}, receiver, canceller);
        returned = true;
    });
    pollfd query{resolver, POLLIN, 0};
    if (poll(&query, 1, 20000) != 1) {
        canceller.Cancel();
        transfer.detach();
        return kNoQuery;
    }
    canceller.Cancel();
    if (!test_support::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(15))) {
        transfer.detach();  // the process ends without waiting for it
        return kHung;
    }
    transfer.join();
    return kReturned;
}

TEST(NameLookup, ACancelledTransferDoesNotWaitForALookupThatNeverEnds) {
    char folder[] = "/tmp/zav-dns-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(CancelDuringLookup(folder));
    int status = 0;
    bool ended = test_support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; },
                                         std::chrono::seconds(60));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    std::remove((std::string(folder) + "/resolv.conf").c_str());
    std::remove((std::string(folder) + "/nsswitch.conf").c_str());
    rmdir(folder);
    ASSERT_TRUE(ended) << "the child process did not end";
    ASSERT_TRUE(WIFEXITED(status)) << "the child process died with signal " << WTERMSIG(status);
    int outcome = WEXITSTATUS(status);
    if (outcome == kNoPrivateNetwork) GTEST_SKIP() << "no private network and file view can be made here";
    EXPECT_NE(outcome, kNoQuery) << "the lookup never reached the resolver on 127.0.0.1";
    EXPECT_NE(outcome, kHung) << "the cancelled transfer waited for the name lookup";
    EXPECT_EQ(outcome, kReturned);
}

}  // namespace
}  // namespace asf::testing
