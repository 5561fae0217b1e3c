#pragma once

#include <QFile>
#include <QString>
#include <string>
#include <string_view>

namespace tarnbell {

// Record text (bytes, as the file system names files) to and from what the controls show.
inline QString FromBytes(std::string_view bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

inline std::string ToBytes(const QString& text) {
  return QFile::encodeName(text).toStdString();
}

}  // namespace tarnbell
