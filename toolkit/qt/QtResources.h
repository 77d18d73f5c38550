// Where the pictures named in form descriptions live in the compiled-in Qt resources.
#pragma once

#include <QString>
#include <string>

namespace toolkit::qt {

inline QString ResourcePath(const std::string& name) {
  return QStringLiteral(":/resources/") + QString::fromStdString(name);
}

}  // namespace toolkit::qt
