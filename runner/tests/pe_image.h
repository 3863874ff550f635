// Reads what the tests check in a Windows executable: its machine and subsystem, the DLLs and
// functions it imports, and its resources (numeric types and ids only, which is all kivo.exe
// has). Enough of the PE/COFF format for that, nothing more.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class PeImage
{
public:
    struct Resource
    {
        quint32 type = 0;
        quint32 id = 0;
        quint32 language = 0;
        QByteArray data;
    };

    explicit PeImage(QByteArray file);

    // Empty when the file could be read; otherwise what is wrong with it.
    const QString &error() const { return m_error; }
    quint16 machine() const { return m_machine; }
    quint16 subsystem() const { return m_subsystem; }
    // DLL name -> imported function names (by ordinal: "#n").
    const QMap<QString, QStringList> &imports() const { return m_imports; }
    const QList<Resource> &resources() const { return m_resources; }
    // The data of the first resource with this type and id; empty when there is none.
    QByteArray resource(quint32 type, quint32 id) const;

private:
    bool read();
    qint64 offsetOf(quint32 rva) const;
    quint16 u16(qint64 offset) const;
    quint32 u32(qint64 offset) const;
    quint64 u64(qint64 offset) const;
    QByteArray cString(qint64 offset) const;
    void readImports(quint32 rva);
    void readResources(quint32 rva);

    struct Section
    {
        quint32 virtualAddress;
        quint32 virtualSize;
        quint32 rawOffset;
        quint32 rawSize;
    };

    QByteArray m_file;
    QString m_error;
    quint16 m_machine = 0;
    quint16 m_subsystem = 0;
    QList<Section> m_sections;
    QMap<QString, QStringList> m_imports;
    QList<Resource> m_resources;
};

// A version resource (VS_VERSIONINFO): the fixed file and product versions, and the strings.
struct VersionInfo
{
    quint16 fileVersion[4] = {};
    quint16 productVersion[4] = {};
    QMap<QString, QString> strings;

    static VersionInfo parse(const QByteArray &resource);
};

// An icon group (RT_GROUP_ICON): the pictures it offers.
struct IconGroupEntry
{
    int width = 0;
    int height = 0;
    int bitCount = 0;
    quint16 iconId = 0;

    static QList<IconGroupEntry> parse(const QByteArray &resource);
};
