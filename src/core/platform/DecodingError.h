#pragma once

#include <string>

#include "core/platform/Error.h"

namespace vintrel {

// A JSON answer that does not have the expected shape. The message is the same for every field;
// the field name is kept for diagnosis (it never carries a value from the answer).
class DecodingError final : public Error {
public:
    enum class Code { dataCorrupted, keyNotFound, valueNotFound, typeMismatch };

    DecodingError(Code code, std::string field) : code_(code), field_(std::move(field)) {}

    Code code() const noexcept { return code_; }
    // The field that was missing or of the wrong type; empty for the whole document.
    const std::string& field() const noexcept { return field_; }

    std::string localizedDescription() const override;

private:
    Code code_;
    std::string field_;
};

}  // namespace vintrel
