// Where the pictures named in form descriptions live in the compiled-in Qt resources, and the
// icons made of them.
#pragma once

#include <QFile>
#include <QIcon>
#include <QString>
#include <string>

namespace toolkit::qt {

inline QString ResourcePath(const std::string& name) {
  return QStringLiteral(":/resources/") + QString::fromStdString(name);
}

// The icon `name`: every size it was rendered at ("zlibcompress-16.png" ... "-256.png"), so
// that each screen gets a size drawn for it rather than one stretched.
inline QIcon SizedIcon(const std::string& name) {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString file = ResourcePath(name + "-" + std::to_string(size) + ".png");
    if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
  }
  return icon;
}

}  // namespace toolkit::qt
