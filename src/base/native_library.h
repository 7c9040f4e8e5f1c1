#pragma once

#include <QLibrary>
#include <QString>

#include <memory>
#include <stdexcept>

// A shared library that could not be loaded, or lacks an entry point. The text names the file
// and what to install.
class LibraryLoadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A shared library loaded at run time by file name. It stays loaded for the life of the process.
class NativeLibrary
{
public:
    // Loads `fileName` (a bare name goes through the system's library search). Throws
    // LibraryLoadError naming the file and `installHint` when it cannot be loaded.
    NativeLibrary(const QString &fileName, const QString &installHint);

    QString fileName() const { return m_fileName; }

    // The entry point `name`; throws LibraryLoadError when the library has none.
    template <typename Function> Function resolve(const char *name) const
    {
        return reinterpret_cast<Function>(resolveAddress(name));
    }

private:
    QFunctionPointer resolveAddress(const char *name) const;

    QString m_fileName;
    QString m_installHint;
    std::unique_ptr<QLibrary> m_library;
};
