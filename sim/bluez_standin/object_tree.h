#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QVariantMap>

#include <functional>

using InterfaceList = QMap<QString, QVariantMap>;
using ManagedObjectList = QMap<QDBusObjectPath, InterfaceList>;

// A tree of D-Bus objects served from under "/" as a service's object manager does: every
// object's interfaces and properties, org.freedesktop.DBus.ObjectManager at "/" (with
// InterfacesAdded and InterfacesRemoved), org.freedesktop.DBus.Properties on every object (with
// PropertiesChanged), and any other method call handed to the method handler.
class ObjectTree : public QDBusVirtualObject
{
    Q_OBJECT
public:
    // Answers a method call (with `connection().send(call.createReply(...))`, now or later);
    // false when there is no such method.
    using MethodHandler = std::function<bool(const QDBusMessage &call)>;

    explicit ObjectTree(QDBusConnection connection, QObject *parent = nullptr);

    void setMethodHandler(MethodHandler handler) { m_methods = std::move(handler); }
    QDBusConnection connection() const { return m_connection; }

    bool contains(const QString &path) const { return m_objects.contains(QDBusObjectPath(path)); }
    QVariant property(const QString &path, const QString &interface, const QString &name) const;

    // Adds an object, or interfaces to one, and announces them.
    void add(const QString &path, const InterfaceList &interfaces);
    // Removes an object with everything below it, deepest first, announcing each.
    void removeTree(const QString &path);
    // Sets properties and announces those that changed.
    void set(const QString &path, const QString &interface, const QVariantMap &changes);
    // Announces a property value as changed even when it is the same (notified values).
    void announce(const QString &path, const QString &interface, const QVariantMap &values);

    // Registers the tree's D-Bus types; call once before the first message.
    static void registerTypes();

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    bool handleProperties(const QDBusMessage &message);

    QDBusConnection m_connection;
    ManagedObjectList m_objects;
    MethodHandler m_methods;
};
