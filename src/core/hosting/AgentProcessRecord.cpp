#include "core/hosting/AgentProcessRecord.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/platform/AtomicFile.h"
#include "core/platform/Error.h"
#include "core/platform/JsonFields.h"
#include "core/platform/Paths.h"

namespace vintrel {

namespace {

// A record is a few dozen bytes; anything larger is not one.
constexpr std::size_t kMaximumRecordBytes = 4096;

}  // namespace

std::filesystem::path AgentProcessRecord::defaultFile() { return Paths::hostDataFolder() / "agent-process.json"; }

std::optional<AgentProcessRecord::Entry> AgentProcessRecord::read() const {
    const auto bytes = atomic_file::readRegularFile(file_, kMaximumRecordBytes);
    if (!bytes) return std::nullopt;
    try {
        const auto fields = JsonFields::parse(std::string(bytes->begin(), bytes->end()), JsonFields::Keys::exact);
        Entry entry;
        const auto pid = fields.integer("pid");
        const auto startTime = fields.integer("startTime");
        if (pid <= 0 || pid > INT32_MAX || startTime < 0) return std::nullopt;
        entry.identity.pid = static_cast<std::int32_t>(pid);
        entry.identity.startTime = static_cast<std::uint64_t>(startTime);
        entry.identity.bootId = fields.string("bootId");
        entry.stopRequested = fields.boolean("stopRequested");
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AgentProcessRecord::write(const Entry& entry) const {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) throw SystemError::fromErrno(error.value(), "Could not create " + file_.parent_path().string());
    const nlohmann::json json{{"pid", entry.identity.pid},
                              {"startTime", entry.identity.startTime},
                              {"bootId", entry.identity.bootId},
                              {"stopRequested", entry.stopRequested}};
    const auto text = json.dump();
    atomic_file::write(file_, Bytes(text.begin(), text.end()));
}

void AgentProcessRecord::remove() const {
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
        throw SystemError::fromErrno(errno, "Could not remove " + file_.string());
    }
}

}  // namespace vintrel
