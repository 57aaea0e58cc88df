/*
 * Starts helper programs through posix_spawnp with a chosen environment and their standard output
 * redirected, and reads that output back; PrivateBus builds on these to run a dbus-daemon of its
 * own. The constructor writes a session-bus configuration that listens in the temporary folder,
 * starts the daemon with --print-address, and takes the bus address from the first output line.
 * The destructor sends SIGTERM and reaps the daemon. environment() gives every later child
 * (dbus-send, the unlock shell) the bus address plus the private home and runtime folders, so a
 * PrivateBus must outlive every call made through it.
 */
#include "support/PrivateBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/WaitUntil.h"

namespace vintrel::test {

namespace fs = std::filesystem;

// argv and envp point into the by-value copies arguments and environment, so the pointers stay
// valid until posix_spawnp has returned.
pid_t spawnWithOutput(std::vector<std::string> arguments, std::vector<std::string> environment, int outputFd) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets outputFd as its standard output; the caller's copy stays open, and closing it
    // is the caller's job.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp reports failure through its return value rather than errno; no pid exists in
    // that case.
    if (spawned != 0) throw std::runtime_error(arguments[0] + " could not start");
    return pid;
}

int spawnReading(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                 pid_t& pid) {
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of the spawned program except for the copy dup2'd onto
    // its standard output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    try {
        pid = spawnWithOutput(arguments, environment, pipeFds[1]);
    } catch (...) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw;
    }
    ::close(pipeFds[1]);
    return pipeFds[0];
}

int runQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawnWithOutput(arguments, environment, null);
    ::close(null);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

std::string readLineAndClose(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fd);
    return line;
}

std::string readAllAndClose(int fd) {
    std::string text;
    char buffer[512];
    // A read returning 0 (end of file) or -1 ends the loop.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

PrivateBus::PrivateBus(bool withStandardServices) {
    const fs::path config = folder_ / "bus.conf";
    // The configuration makes the daemon a session bus on a socket it creates in the temporary
    // folder, and lets any connection own any name and send to any destination.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << folder_.path().string() << "</listen>"
                          << (withStandardServices ? "<standard_session_servicedirs/>" : "")
                          << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    fs::create_directories(folder_ / "home");
    fs::create_directories(folder_ / "run");
    // The runtime folder is restricted to its owner, as XDG_RUNTIME_DIR expects mode 0700.
    fs::permissions(folder_ / "run", fs::perms::owner_all);
    const std::vector<std::string> environment = {"HOME=" + (folder_ / "home").string(),
                                                  "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                                                  "PATH=/usr/bin:/bin"};
    // --nofork keeps the daemon itself as pid_, so the destructor signals the right process; the
    // address is read before the constructor returns.
    address_ = readLineAndClose(spawnReading(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"}, environment, pid_));
}

PrivateBus::~PrivateBus() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::vector<std::string> PrivateBus::environment() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + (folder_ / "home").string(),
            "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "PATH=/usr/bin:/bin"};
}

bool PrivateBus::unlockKeyring() const {
    // The shell feeds the text test to the daemon's standard input as the unlock password; the
    // status is that of the pipeline's last command.
    return runQuietly({"sh", "-c", "printf test | gnome-keyring-daemon --unlock --components=secrets"},
                      environment()) == 0;
}

bool PrivateBus::stopKeyring() const {
    constexpr const char* kName = "org.freedesktop.secrets";
    const pid_t keyring = serviceProcess(kName);
    // -1 means no owner; a value of 0 or below is never passed to kill, which would signal a
    // process group.
    if (keyring <= 0 || ::kill(keyring, SIGTERM) != 0) return false;
    // Polls every 50 ms, for up to 10 s, until the bus reports that no one owns the name.
    return waitUntil([&] { return serviceProcess(kName) == -1; }, std::chrono::seconds(10),
                     std::chrono::milliseconds(50));
}

pid_t PrivateBus::serviceProcess(const std::string& name) const {
    pid_t pid = -1;
    const std::string reply = readAllAndClose(spawnReading(
        {"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name},
        environment(), pid));
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto at = reply.find("uint32 ");
    // The pid is parsed from the text after "uint32 " (7 characters, hence at + 7); for example, a
    // reply ending "uint32 4242" gives 4242, and a reply without it, such as an error for a name
    // with no owner, gives -1.
    return at == std::string::npos ? -1 : static_cast<pid_t>(std::stol(reply.substr(at + 7)));
}

}  // namespace vintrel::test
