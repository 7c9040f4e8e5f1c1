#include "base/native_library.h"

NativeLibrary::NativeLibrary(const QString &fileName, const QString &installHint)
    : m_fileName(fileName), m_installHint(installHint), m_library(std::make_unique<QLibrary>())
{
    // The name is used as it is: no prefix or suffix is tried.
    m_library->setFileName(fileName);
    m_library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!m_library->load())
        throw LibraryLoadError(QStringLiteral("Cannot load %1 (%2). %3")
                                   .arg(fileName, m_library->errorString(), installHint)
                                   .toStdString());
}

QFunctionPointer NativeLibrary::resolveAddress(const char *name) const
{
    const QFunctionPointer address = m_library->resolve(name);
    if (!address)
        throw LibraryLoadError(QStringLiteral("%1 has no entry point %2. %3")
                                   .arg(m_fileName, QString::fromLatin1(name), m_installHint)
                                   .toStdString());
    return address;
}
