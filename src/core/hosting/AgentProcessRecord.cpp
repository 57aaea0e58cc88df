/*
 * Persists the identity of a launched agent and whether it was asked to stop, as one small flat
 * JSON object in a file. write() builds the object from an Entry and replaces the file atomically;
 * read() loads at most 4096 bytes, accepts them only through a strict SAX parser, then converts
 * the collected fields back into an Entry; remove() deletes the file. Any read that is not exactly
 * such a record yields nothing rather than throwing.
 */
#include "core/hosting/AgentProcessRecord.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/platform/AtomicFile.h"
#include "core/platform/Error.h"
#include "core/platform/JsonFields.h"
#include "core/platform/Paths.h"

namespace vintrel {

namespace {

// A record is a few dozen bytes; anything larger is not one.
constexpr std::size_t kMaximumRecordBytes = 4096;

// The only keys a record may hold; anything else makes read() yield nothing.
constexpr std::string_view kKeys[] = {"pid", "startTime", "bootId", "stopRequested"};

// Takes the record's one flat object as the host writes it, and nothing else: each of its keys at
// most once, no other key, no nested value. A general parser keeps the last of two equal keys, so
// a record naming two processes would be read as whichever came last.
class RecordParser {
public:
    using Json = nlohmann::json;

    // Returning false from any callback stops sax_parse and makes it return false, so nulls,
    // binary values and arrays all reject the record.
    bool null() { return false; }
    bool boolean(bool value) { return field(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return field(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return field(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string&) { return field(Json(value)); }
    bool string(std::string& value) { return field(Json(value)); }
    bool binary(Json::binary_t&) { return false; }
    // A key already seen is rejected too, so duplicates never reach fields_.
    bool key(std::string& name) {
        const bool known = std::find(std::begin(kKeys), std::end(kKeys), name) != std::end(kKeys);
        if (!known || fields_.contains(name)) return false;
        key_ = name;
        return true;
    }
    // Only the outermost object is allowed: a nested object starts at depth 1 and is refused.
    bool start_object(std::size_t) { return depth_++ == 0; }
    // True only when the top-level object closes.
    bool end_object() { return --depth_ == 0; }
    bool start_array(std::size_t) { return false; }
    bool end_array() { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    const Json& fields() const noexcept { return fields_; }

private:
    bool field(Json value) {
        // A scalar outside the object, such as a bare document "5", arrives at depth 0 and is
        // refused.
        if (depth_ != 1) return false;
        fields_[key_] = std::move(value);
        return true;
    }

    Json fields_ = Json::object();
    std::string key_;
    int depth_ = 0;
};

}  // namespace

std::filesystem::path AgentProcessRecord::defaultFile() { return Paths::hostDataFolder() / "agent-process.json"; }

std::optional<AgentProcessRecord::Entry> AgentProcessRecord::read() const {
    const auto bytes = atomic_file::readRegularFile(file_, kMaximumRecordBytes);
    if (!bytes) return std::nullopt;
    RecordParser parser;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &parser)) return std::nullopt;
    try {
        const JsonFields fields(parser.fields(), JsonFields::Keys::exact);
        Entry entry;
        const auto pid = fields.integer("pid");
        const auto startTime = fields.integer("startTime");
        // pid must fit a positive int32 and startTime must be non-negative before the casts below.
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
    // The folder is created with owner-only permissions before the atomic write.
    atomic_file::createDirectories(file_.parent_path(), 0700);
    const nlohmann::json json{{"pid", entry.identity.pid},
                              {"startTime", entry.identity.startTime},
                              {"bootId", entry.identity.bootId},
                              {"stopRequested", entry.stopRequested}};
    const auto text = json.dump();
    atomic_file::write(file_, Bytes(text.begin(), text.end()));
}

void AgentProcessRecord::remove() const {
    // A record that is already gone counts as removed; any other unlink failure throws.
    if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
        throw SystemError::fromErrno(errno, "Could not remove " + file_.string());
    }
}

}  // namespace vintrel
