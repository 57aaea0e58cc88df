#pragma once

#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// A JSON answer that does not have the expected shape. The message is the same for every field;
// the field name is kept for diagnosis (it never carries a value from the answer).
class DecodingError final : public Error {
public:
    enum class Kind { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };

    DecodingError(Kind kind, std::string field) : kind_(kind), field_(std::move(field)) {}

    Kind kind() const noexcept { return kind_; }
    // The field that was missing or of the wrong type; empty for the whole document.
    const std::string& field() const noexcept { return field_; }

    std::string localizedDescription() const override;

private:
    Kind kind_;
    std::string field_;
};

}  // namespace vintrel
