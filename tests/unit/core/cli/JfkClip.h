#pragma once

#include "support/TestData.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <gtest/gtest.h>

namespace kestrune::test {

inline QString dataPath(const char* relative)
{
    return QString::fromStdString(testDataFile(relative).string());
}

// `samples` samples of jfk.wav from sample `first` (16 kHz mono 16-bit) as a WAV file of their own.
inline void writeJfkClip(const QString& path, qint64 samples, qint64 first = 0)
{
    QFile source(dataPath("jfk.wav"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray wav = source.readAll();
    const qsizetype data = wav.indexOf("data", 12) + 8;
    ASSERT_GT(data, 8);
    const QByteArray pcm = wav.mid(data + first * 2, samples * 2);
    QByteArray header("RIFF....WAVEfmt ");
    const auto u32 = [&](quint32 v) { header.append(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](quint16 v) { header.append(reinterpret_cast<const char*>(&v), 2); };
    u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
    header.append("data");
    u32(static_cast<quint32>(pcm.size()));
    qToLittleEndian<quint32>(static_cast<quint32>(header.size() - 8 + pcm.size()), header.data() + 4);
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(header + pcm);
}

} // namespace kestrune::test
