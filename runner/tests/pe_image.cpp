/*
 * Reads a 64-bit Windows executable from bytes in memory, extracts its machine, subsystem, imports
 * and resources, and decodes version and icon-group resources. The constructor does all the
 * parsing of the image: headers first, then the section table, then the import and resource
 * directories, whose addresses can be turned into file offsets only once the sections are known. A
 * failure leaves a message in m_error. The version and icon-group parsers stand apart and work on
 * the bytes of a single resource, such as resource() returns.
 */
#include "pe_image.h"

#include <QtEndian>

namespace {

constexpr quint16 pe32PlusMagic = 0x20b;
constexpr int importDirectory = 1;
constexpr int resourceDirectory = 2;
constexpr quint32 subdirectoryFlag = 0x80000000u;

} // namespace

PeImage::PeImage(QByteArray file)
    : m_file(std::move(file))
{
    // read() returns false without a message only when the section table runs past the end of the
    // file.
    if (!read() && m_error.isEmpty())
        m_error = QStringLiteral("truncated file");
}

// Outside the file this gives 0, as u32() and u64() do; the table walks below take 0 as absent or
// as the end of a list.
quint16 PeImage::u16(qint64 offset) const
{
    if (offset < 0 || offset + 2 > m_file.size())
        return 0;
    return qFromLittleEndian<quint16>(m_file.constData() + offset);
}

quint32 PeImage::u32(qint64 offset) const
{
    if (offset < 0 || offset + 4 > m_file.size())
        return 0;
    return qFromLittleEndian<quint32>(m_file.constData() + offset);
}

quint64 PeImage::u64(qint64 offset) const
{
    if (offset < 0 || offset + 8 > m_file.size())
        return 0;
    return qFromLittleEndian<quint64>(m_file.constData() + offset);
}

QByteArray PeImage::cString(qint64 offset) const
{
    if (offset < 0 || offset >= m_file.size())
        return {};
    const qsizetype end = m_file.indexOf('\0', offset);
    return m_file.mid(offset, (end < 0 ? m_file.size() : end) - offset);
}

// Maps a loaded address to its place in the file: with a section at 0x2000 stored from 0x600,
// 0x2010 becomes 0x610. -1 means that no section covers it.
qint64 PeImage::offsetOf(quint32 rva) const
{
    for (const Section &section : m_sections) {
        const quint32 size = qMax(section.virtualSize, section.rawSize);
        if (rva >= section.virtualAddress && rva < section.virtualAddress + size)
            return qint64(section.rawOffset) + (rva - section.virtualAddress);
    }
    return -1;
}

bool PeImage::read()
{
    if (m_file.size() < 0x40 || !m_file.startsWith("MZ")) {
        m_error = QStringLiteral("not an executable (no MZ header)");
        return false;
    }
    const qint64 pe = u32(0x3c);
    if (m_file.mid(pe, 4) != QByteArray("PE\0\0", 4)) {
        m_error = QStringLiteral("no PE signature");
        return false;
    }
    const qint64 coff = pe + 4;
    m_machine = u16(coff);
    const int sectionCount = u16(coff + 2);
    const qint64 optional = coff + 20;
    const int optionalSize = u16(coff + 16);
    if (u16(optional) != pe32PlusMagic) {
        m_error = QStringLiteral("not a 64-bit (PE32+) image");
        return false;
    }
    m_subsystem = u16(optional + 68);
    const quint32 directoryCount = u32(optional + 108);
    // Each directory is an address and a size, 8 bytes together, so the imports (1) sit at
    // optional + 120; an index past the count gives 0 and is skipped.
    const auto directory = [&](int index) { return index < int(directoryCount) ? u32(optional + 112 + 8 * index) : 0; };

    const qint64 sections = optional + optionalSize;
    for (int i = 0; i < sectionCount; ++i) {
        const qint64 header = sections + 40 * i;
        if (header + 40 > m_file.size())
            return false;
        m_sections.append({u32(header + 12), u32(header + 8), u32(header + 20), u32(header + 16)});
    }
    if (const quint32 rva = directory(importDirectory))
        readImports(rva);
    if (const quint32 rva = directory(resourceDirectory))
        readResources(rva);
    return true;
}

void PeImage::readImports(quint32 rva)
{
    for (qint64 descriptor = offsetOf(rva); descriptor >= 0 && descriptor + 20 <= m_file.size(); descriptor += 20) {
        // Falls back to the address table when the descriptor has no lookup table.
        const quint32 lookup = u32(descriptor) ? u32(descriptor) : u32(descriptor + 16);
        const quint32 name = u32(descriptor + 12);
        if (!name)
            break;
        QStringList &functions = m_imports[QString::fromLatin1(cString(offsetOf(name)))];
        for (qint64 thunk = offsetOf(lookup); thunk >= 0 && u64(thunk); thunk += 8) {
            const quint64 entry = u64(thunk);
            // The top bit marks an import by ordinal: 0x8000000000000011 becomes "#17". Otherwise
            // the entry points to a two-byte hint followed by the name.
            if (entry & (quint64(1) << 63))
                functions.append(QStringLiteral("#%1").arg(entry & 0xffff));
            else
                functions.append(QString::fromLatin1(cString(offsetOf(quint32(entry)) + 2)));
        }
    }
}

void PeImage::readResources(quint32 rva)
{
    const qint64 root = offsetOf(rva);
    if (root < 0)
        return;
    // The tree is type -> id -> language -> data; named entries (none here) are skipped.
    const auto entries = [&](qint64 directory) {
        QList<std::pair<quint32, quint32>> result;   // id, offset from root
        const int named = u16(directory + 12);
        const int numbered = u16(directory + 14);
        // Named entries come first, so with one named and two numbered the loop reads at offsets
        // 24 and 32.
        for (int i = named; i < named + numbered; ++i)
            result.append({u32(directory + 16 + 8 * i), u32(directory + 16 + 8 * i + 4)});
        return result;
    };
    for (const auto &[type, typeOffset] : entries(root)) {
        if (!(typeOffset & subdirectoryFlag))
            continue;
        for (const auto &[id, idOffset] : entries(root + (typeOffset & ~subdirectoryFlag))) {
            if (!(idOffset & subdirectoryFlag))
                continue;
            for (const auto &[language, dataOffset] : entries(root + (idOffset & ~subdirectoryFlag))) {
                if (dataOffset & subdirectoryFlag)
                    continue;
                const qint64 entry = root + dataOffset;
                // Tree offsets count from root, but the data entry holds an address that needs
                // offsetOf().
                m_resources.append({type, id, language, m_file.mid(offsetOf(u32(entry)), u32(entry + 4))});
            }
        }
    }
}

// The first match wins whatever its language; no match gives an empty array.
QByteArray PeImage::resource(quint32 type, quint32 id) const
{
    for (const Resource &resource : m_resources) {
        if (resource.type == type && resource.id == id)
            return resource.data;
    }
    return {};
}

namespace {

quint16 word(const QByteArray &data, qsizetype offset)
{
    return offset + 2 <= data.size() ? qFromLittleEndian<quint16>(data.constData() + offset) : 0;
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
qsizetype aligned(qsizetype offset)
{
    return (offset + 3) & ~qsizetype(3);
}

// One node of the version tree: length, value length, type (1: text), key, value, children.
void readVersionNode(const QByteArray &data, qsizetype offset, VersionInfo &info, int depth)
{
    const qsizetype end = qMin<qsizetype>(offset + word(data, offset), data.size());
    const quint16 valueLength = word(data, offset + 2);
    const bool text = word(data, offset + 4) == 1;
    qsizetype cursor = offset + 6;
    QString key;
    while (cursor + 2 <= end && word(data, cursor) != 0) {
        key.append(QChar(word(data, cursor)));
        cursor += 2;
    }
    cursor = aligned(cursor + 2);
    // Text values give their length in UTF-16 units, binary ones in bytes.
    const qsizetype valueBytes = text ? valueLength * 2 : valueLength;
    if (depth == 0 && valueBytes >= 52 && qFromLittleEndian<quint32>(data.constData() + cursor) == 0xfeef04bdu) {
        const auto version = [&](qsizetype at, quint16 *parts) {
            // Each version is two little-endian 32-bit values with the more significant part in
            // the high word, so the words are read in swapped order: bytes 02 00 01 00 give 1,
            // then 2.
            parts[0] = word(data, at + 2);
            parts[1] = word(data, at);
            parts[2] = word(data, at + 6);
            parts[3] = word(data, at + 4);
        };
        version(cursor + 8, info.fileVersion);
        version(cursor + 16, info.productVersion);
    }
    // Root, string block, language table, then the strings themselves at depth 3.
    if (depth == 3 && text) {
        QString value;
        for (qsizetype at = cursor; at + 2 <= cursor + valueBytes && word(data, at) != 0; at += 2)
            value.append(QChar(word(data, at)));
        info.strings.insert(key, value);
    }
    // A zero length would never advance the cursor, so it ends the loop.
    for (cursor = aligned(cursor + valueBytes); cursor + 6 <= end && word(data, cursor) > 0;) {
        readVersionNode(data, cursor, info, depth + 1);
        cursor = aligned(cursor + word(data, cursor));
    }
}

} // namespace

VersionInfo VersionInfo::parse(const QByteArray &resource)
{
    VersionInfo info;
    if (resource.size() >= 6)
        readVersionNode(resource, 0, info, 0);
    return info;
}

QList<IconGroupEntry> IconGroupEntry::parse(const QByteArray &resource)
{
    QList<IconGroupEntry> entries;
    const int count = word(resource, 4);
    // Entries are 14 bytes each after a 6-byte header; one cut short ends the list.
    for (int i = 0; i < count && 6 + 14 * (i + 1) <= resource.size(); ++i) {
        const qsizetype entry = 6 + 14 * i;
        const auto width = quint8(resource.at(entry));
        const auto height = quint8(resource.at(entry + 1));
        // A byte cannot hold 256, so the format stores that size as 0.
        entries.append({width ? width : 256, height ? height : 256, word(resource, entry + 6), word(resource, entry + 12)});
    }
    return entries;
}
