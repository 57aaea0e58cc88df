/*
 * Parses a bundle seal's CodeResources text into a flat SealResources table, then sorts and
 * deduplicates its items by path. SealReader receives SAX callbacks and keeps a stack of places
 * (seal object, "files" object, one entry, or skipped), pushing one place on each opened object or
 * array and popping it on close. Each scalar or opened value is routed by the top place, using the
 * last member name seen. parse rejects the text when the reader or the parser fails or a required
 * root member is wrong, and SealedEntry::describes later compares one entry with an item on disk.
 */
#include "codesign/SealResources.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/platform/BoundedJson.h"

namespace vintrel::codesign {
namespace {

using Json = nlohmann::json;

// The SAX reader behind SealResources::parse. It keeps only what the seal's checks look at and
// gives every repeated member name the meaning the document reader gave it: the last one holds.
class SealReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit SealReader(SealResources& seal) : seal_(seal) {}

    bool rootIsObject() const { return rootIsObject_; }
    bool identifierIsText() const { return identifierIsText_; }
    bool flagsUnsigned() const { return flagsUnsigned_; }

    // Every value other than an unsigned integer or a string counts as Kind::other, so a present
    // but wrongly typed member still overrides an earlier valid one.
    bool null() { return scalar(Kind::other); }
    bool boolean(bool) { return scalar(Kind::other); }
    bool number_integer(number_integer_t) { return scalar(Kind::other); }
    bool number_unsigned(number_unsigned_t value) {
        number_ = value;
        return scalar(Kind::unsignedNumber);
    }
    bool number_float(number_float_t, const string_t&) { return scalar(Kind::other); }
    // text_ points at the parser's own string and is read only within this callback, where
    // rootMember or entryMember may move it into the seal.
    bool string(string_t& value) {
        text_ = &value;
        return scalar(Kind::text);
    }
    bool binary(binary_t&) { return scalar(Kind::other); }
    bool key(string_t& value) {
        key_ = std::move(value);
        return true;
    }
    bool start_object(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Where the reader is: the seal's object, its "files" object, one entry, or a value no check reads.
    enum class Place { root, files, entry, skipped };
    enum class Kind { text, unsignedNumber, other, compound };

    bool scalar(Kind kind) {
        // A scalar root leaves rootIsObject_ false, so parse returns nothing.
        if (places_.empty()) return true;  // a root that is not an object
        switch (places_.back()) {
            case Place::root: rootMember(kind); break;
            // A scalar under "files" is still recorded, as an entry whose object flag is false; it
            // takes part in the last-wins deduplication and never describes any item.
            case Place::files: seal_.files.emplace_back(std::move(key_), SealedEntry{}); break;
            case Place::entry: entryMember(kind); break;
            case Place::skipped: break;
        }
        return true;
    }

    bool open(bool object) {
        // Returning false stops the parse, so too deep a nesting makes saxParseWhole fail; close
        // undoes this count.
        if (++depth_ > bounded_json::kMaximumDepth) return false;
        // Arrays, and values under members no check reads, are marked skipped so nothing nested
        // inside them reaches the seal.
        Place next = Place::skipped;
        if (places_.empty()) {
            rootIsObject_ = object;
            if (object) next = Place::root;
        } else {
            switch (places_.back()) {
                case Place::root:
                    rootMember(Kind::compound);
                    if (object && key_ == "files") {
                        seal_.filesIsObject = true;
                        next = Place::files;
                    }
                    break;
                case Place::files: {
                    SealedEntry entry;
                    entry.object = object;
                    seal_.files.emplace_back(std::move(key_), std::move(entry));
                    if (object) next = Place::entry;
                    break;
                }
                case Place::entry: entryMember(Kind::compound); break;
                case Place::skipped: break;
            }
        }
        // Exactly one place is pushed per open, which keeps close's pop balanced.
        places_.push_back(next);
        return true;
    }

    bool close() {
        --depth_;
        places_.pop_back();
        return true;
    }

    // A member of the seal's object; a repeated one replaces what came before it.
    void rootMember(Kind kind) {
        if (key_ == "identifier") {
            // A later non-string "identifier" clears the flag even after a valid one, matching the
            // last-member-wins rule.
            identifierIsText_ = kind == Kind::text;
            if (identifierIsText_) seal_.identifier = std::move(*text_);
        } else if (key_ == "flags") {
            flagsUnsigned_ = kind == Kind::unsignedNumber;
            if (flagsUnsigned_) seal_.flags = number_;
        } else if (key_ == "files") {
            // A repeated "files" member discards every entry read under the earlier one; open then
            // sets filesIsObject again only if the new value is an object.
            seal_.files.clear();
            seal_.filesIsObject = false;
        }
    }

    // A member of the entry read last; a repeated one replaces what came before it.
    void entryMember(Kind kind) {
        auto& entry = seal_.files.back().second;
        if (key_ == "type") {
            entry.type = kind != Kind::text          ? SealedEntry::Type::other
                         : *text_ == "directory"     ? SealedEntry::Type::directory
                         : *text_ == "file"          ? SealedEntry::Type::file
                                                     : SealedEntry::Type::other;
        } else if (key_ == "mode") {
            entry.modeUnsigned = kind == Kind::unsignedNumber;
            // The mode is reset to 0 when not unsigned, so a stale earlier value cannot survive.
            entry.mode = entry.modeUnsigned ? number_ : 0;
        } else if (key_ == "sha256") {
            // Presence is recorded whatever the type, so a directory entry with any "sha256"
            // member fails describes.
            entry.hasSha256 = true;
            entry.sha256IsText = kind == Kind::text;
            if (entry.sha256IsText) {
                entry.sha256 = std::move(*text_);
            } else {
                entry.sha256.clear();
            }
        } else {
            // Once set, this is never cleared, so any unknown member makes describes return false.
            entry.otherMembers = true;
        }
    }

    SealResources& seal_;
    std::vector<Place> places_;
    std::size_t depth_ = 0;
    std::string key_;
    string_t* text_ = nullptr;
    number_unsigned_t number_ = 0;
    bool rootIsObject_ = false;
    bool identifierIsText_ = false;
    bool flagsUnsigned_ = false;
};

}  // namespace

bool SealedEntry::describes(bool directory, std::uint64_t itemMode, std::string_view itemSha256) const {
    if (!object || otherMembers || type != (directory ? Type::directory : Type::file)) return false;
    if (!modeUnsigned || mode != itemMode) return false;
    if (directory) return !hasSha256;
    // The digest is compared byte for byte, so case or spacing differences in the hex text fail.
    return sha256IsText && sha256 == itemSha256;
}

std::optional<SealResources> SealResources::parse(std::string_view text) {
    SealResources seal;
    SealReader reader(seal);
    if (!bounded_json::saxParseWhole<Json>(text, &reader) || !reader.rootIsObject() || !reader.identifierIsText() ||
        !reader.flagsUnsigned()) {
        return std::nullopt;
    }
    // Sorted by path with the last of a repeated path kept; a seal this tool wrote is sorted already.
    auto& files = seal.files;
    const auto byPath = [](const auto& left, const auto& right) { return left.first < right.first; };
    // The stable sort keeps listing order among equal paths. Example: "b", "a", then a second "b"
    // sort to "a", "b", second "b", and the loop below keeps "a" and the second "b".
    if (!std::is_sorted(files.begin(), files.end(), byPath)) std::stable_sort(files.begin(), files.end(), byPath);
    auto kept = files.begin();
    for (auto next = files.begin(); next != files.end(); ++next) {
        // An item followed by one with the same path is dropped, so only the last of each run
        // survives.
        if (std::next(next) != files.end() && std::next(next)->first == next->first) continue;
        // Survivors are compacted toward the front in place, and the tail is erased after the
        // loop.
        if (kept != next) *kept = std::move(*next);
        ++kept;
    }
    files.erase(kept, files.end());
    return seal;
}

}  // namespace vintrel::codesign
