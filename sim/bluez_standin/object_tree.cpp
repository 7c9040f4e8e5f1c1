#include "object_tree.h"

#include <QDBusMetaType>

namespace
{

const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");

} // namespace

ObjectTree::ObjectTree(QDBusConnection connection, QObject *parent)
    : QDBusVirtualObject(parent), m_connection(std::move(connection))
{
}

void ObjectTree::registerTypes()
{
    qDBusRegisterMetaType<InterfaceList>();
    qDBusRegisterMetaType<ManagedObjectList>();
}

QVariant ObjectTree::property(const QString &path, const QString &interface,
                              const QString &name) const
{
    return m_objects.value(QDBusObjectPath(path)).value(interface).value(name);
}

void ObjectTree::add(const QString &path, const InterfaceList &interfaces)
{
    InterfaceList &object = m_objects[QDBusObjectPath(path)];
    for (auto it = interfaces.begin(); it != interfaces.end(); ++it)
        object.insert(it.key(), it.value());
    QDBusMessage added = QDBusMessage::createSignal(QStringLiteral("/"), kObjectManager,
                                                    QStringLiteral("InterfacesAdded"));
    added << QVariant::fromValue(QDBusObjectPath(path)) << QVariant::fromValue(interfaces);
    m_connection.send(added);
}

void ObjectTree::removeTree(const QString &path)
{
    QList<QDBusObjectPath> doomed;
    for (auto it = m_objects.begin(); it != m_objects.end(); ++it)
        if (it.key().path() == path || it.key().path().startsWith(path + QLatin1Char('/')))
            doomed.prepend(it.key()); // deepest first
    for (const QDBusObjectPath &gone : doomed) {
        const QStringList interfaces = m_objects.take(gone).keys();
        QDBusMessage removed = QDBusMessage::createSignal(QStringLiteral("/"), kObjectManager,
                                                          QStringLiteral("InterfacesRemoved"));
        removed << QVariant::fromValue(gone) << interfaces;
        m_connection.send(removed);
    }
}

void ObjectTree::set(const QString &path, const QString &interface, const QVariantMap &changes)
{
    const auto object = m_objects.find(QDBusObjectPath(path));
    if (object == m_objects.end())
        return;
    QVariantMap &properties = (*object)[interface];
    QVariantMap changed;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (properties.value(it.key()) == it.value())
            continue;
        properties.insert(it.key(), it.value());
        changed.insert(it.key(), it.value());
    }
    if (!changed.isEmpty())
        announce(path, interface, changed);
}

void ObjectTree::announce(const QString &path, const QString &interface, const QVariantMap &values)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(path, kProperties, QStringLiteral("PropertiesChanged"));
    signal << interface << values << QStringList();
    m_connection.send(signal);
}

bool ObjectTree::handleProperties(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    const InterfaceList object = m_objects.value(QDBusObjectPath(message.path()));
    const QVariantMap properties = object.value(arguments.value(0).toString());
    const auto unknown = [&](const QString &what) {
        m_connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), what));
        return true;
    };
    if (message.member() == QLatin1String("GetAll")) {
        m_connection.send(message.createReply(QVariant::fromValue(properties)));
        return true;
    }
    if (message.member() == QLatin1String("Get")) {
        const QString name = arguments.value(1).toString();
        if (!properties.contains(name))
            return unknown(QStringLiteral("No such property '%1'").arg(name));
        m_connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(properties.value(name)))));
        return true;
    }
    if (message.member() == QLatin1String("Set"))
        return unknown(QStringLiteral("Properties are read-only here"));
    return false;
}

bool ObjectTree::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    if (message.interface() == kObjectManager && message.member() == "GetManagedObjects" &&
        message.path() == QLatin1String("/")) {
        m_connection.send(message.createReply(QVariant::fromValue(m_objects)));
        return true;
    }
    if (message.interface() == kProperties && contains(message.path()))
        return handleProperties(message);
    if (message.interface() == kIntrospectable)
        return false; // answered from introspect()
    if (m_methods && m_methods(message))
        return true;
    m_connection.send(
        message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                 QStringLiteral("No method %1.%2 at %3")
                                     .arg(message.interface(), message.member(), message.path())));
    return true;
}

QString ObjectTree::introspect(const QString &path) const
{
    QString xml;
    for (const QString &interface : m_objects.value(QDBusObjectPath(path)).keys())
        xml += QStringLiteral("<interface name=\"%1\"/>").arg(interface);
    return xml;
}
