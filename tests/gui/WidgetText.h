#pragma once

#include <QLabel>

#include <string>

namespace vintrel::test {

// The text a label shows.
inline std::string text(const QLabel* label) {
    return label->text().toStdString();
}

}  // namespace vintrel::test
