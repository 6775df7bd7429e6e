// The settings file store: an in-memory XML document bound to one file, addressed by backslash
// paths ("Settings\WindowState"), with explicit Reload and Flush. Both programs share the file;
// every reload and flush runs under a lock between processes (FileLock.h). Each store holds its
// own copy of the document. UI thread only.
#pragma once

#include <QString>

#include <functional>

#include "shell/settings/SettingsXml.h"
#include "shell/settings/StoreError.h"

// Where the full path comes from: with flCustom, FileName is the path.
enum TJvAppStorageFileLocation { flCustom };
// The text encoding of the file: UTF-16 LE with its byte order mark.
enum TJvAppStorageEncoding { seUTF16 };
// When a history copy is made: never, or when the newest copy is 15 minutes old or more.
enum TJvAppXMLBackupHistoryType { afsbhtNone, afsbht15Minute };

struct TJvAppXMLStorageOptions {
    TJvAppStorageEncoding Encoding = seUTF16;
    QString WhiteSpaceReplacement = QStringLiteral("_");   // replaces white space in element names
    QString InvalidCharReplacement = QStringLiteral("_");  // replaces other characters names may not hold
    int BackupHistoryCount = 5;                            // history copies kept (at most 999)
    TJvAppXMLBackupHistoryType BackupHistoryType = afsbhtNone;
};

class TJvAppXMLFileStorage {
public:
    TJvAppXMLFileStorage();
    // Writes nothing unless FlushOnDestroy is set; a failed flush is then logged.
    ~TJvAppXMLFileStorage();
    TJvAppXMLFileStorage(const TJvAppXMLFileStorage&) = delete;
    TJvAppXMLFileStorage& operator=(const TJvAppXMLFileStorage&) = delete;

    QString RootNodeName = QStringLiteral("Configuration");
    TJvAppStorageFileLocation Location = flCustom;
    TJvAppXMLStorageOptions StorageOptions;
    bool FlushOnDestroy = false;
    bool SynchronizeFlushReload = true;  // reload and flush under the lock between processes
    // Called by Flush with the name of the finished temporary file, just before it replaces the
    // settings file. A seam for tests of an interrupted write; an exception from it ends the flush
    // with the settings file unchanged.
    std::function<void(const QString& TempFileName)> BeforeReplace;

    const QString& FileName() const { return FFileName; }
    // When Value differs: the full path is recomputed (".xml" is appended to a name without an
    // extension, and replaces a lone trailing dot) and the file reloaded. Writes nothing. Throws
    // what Reload throws.
    void SetFileName(const QString& Value);
    // The file the store works on.
    const QString& FullFileName() const { return FFullFileName; }
    // The file exists and its owner may not write it (as noted at the last reload, file-name
    // change or flush). Then writes and deletes do nothing and Flush writes nothing. Judged by the
    // permission bits, so it holds for root too.
    bool ReadOnly() const { return FReadOnly; }
    // The last reload failed: Flush refuses until a reload succeeds.
    bool ReloadFailed() const { return FReloadFailed; }
    // Why the last reload failed (the file's name and the cause); empty after one that succeeded.
    const QString& ReloadError() const { return FReloadError; }

    // Re-reads the whole document; unflushed changes are lost. A missing file gives an empty
    // document. Throws StoreError (ReadFailed, LockFailed) when the file cannot be read or is not
    // well-formed; the document then holds what was read up to the fault.
    void Reload();
    // Writes the whole document to a temporary file in the file's folder, forces it to disk and
    // renames it over the file, so the file is always either the old or the new document. The
    // replacement keeps the file's mode, and its owner and group where the process may set them;
    // a new file is the user's only (0600). Where no temporary file can be made beside an existing
    // file (a folder the user may not write), the file is rewritten in place and forced to disk,
    // without history copies, and that is logged once. With history copies on, the file just
    // written becomes copy 001 when the copies are due; a failing copy is logged, not thrown.
    // Nothing happens without a file name or when ReadOnly. Throws StoreError: FlushRefused after
    // a failed reload, WriteFailed (the file is unchanged, except after a failed write in place),
    // LockFailed.
    void Flush();

    // The text of the element at Path; Default when it does not exist.
    QString ReadString(const QString& Path, const QString& Default = QString()) const;
    // Creates the missing elements along Path and sets the last one's text.
    void WriteString(const QString& Path, const QString& Value);
    // Default when the element does not exist; else its text as a 64-bit decimal integer (an
    // optional sign and digits only), -1 when it is none, cut to its low 32 bits.
    int ReadInteger(const QString& Path, int Default = 0) const;
    void WriteInteger(const QString& Path, int Value);
    bool ValueStored(const QString& Path) const;
    bool PathExists(const QString& Path) const;
    // Removes the element at Path with everything below it; for the root, its children.
    void DeleteSubTree(const QString& Path);

private:
    settings::XmlDocument FDocument;
    QString FFileName;
    QString FFullFileName;
    bool FReadOnly = false;
    bool FReloadFailed = false;
    QString FReloadError;
    QString FInPlaceLogged;  // the file whose writing in place was logged

    // The element names below the root that Path leads to; false when it leads above the root or
    // to a name that maps to nothing.
    bool ResolvePath(const QString& Path, QStringList& Names) const;
    settings::XmlElement* FindElement(const QString& Path) const;
    settings::XmlElement* CreateElement(const QString& Path);
    // History copies after target was written; the text of the first failure, or empty.
    QString KeepHistory(const QString& target);
    // Rewrites target where it is and forces it to disk; throws WriteFailed.
    void WriteInPlace(const QString& target, const QByteArray& bytes);
};
