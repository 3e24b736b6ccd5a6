/*
 * Plays the desktop portal's side of a file dialog on a session bus of its own. A dbus-daemon
 * child is started first; the address it prints goes into the environment and to the connection
 * that exports the fake chooser. Calls are recorded and answered at once with a request path, and
 * the result follows as a signal from a timer, so the thread's event loop has to run.
 */
#include "tavlin_ui_test/portal.hpp"

#include <cstdlib>

#include <QDBusArgument>
#include <QProcess>
#include <QTimer>

namespace tavlin_ui::test {

QDBusObjectPath FakePortal::OpenFile(const QString&, const QString& title, const QVariantMap& options,
                                     const QDBusMessage& msg) {
  return answer("OpenFile", title, options, msg);
}

QDBusObjectPath FakePortal::SaveFile(const QString&, const QString& title, const QVariantMap& options,
                                     const QDBusMessage& msg) {
  return answer("SaveFile", title, options, msg);
}

QDBusObjectPath FakePortal::answer(const QString& method, const QString& title, const QVariantMap& options,
                                   const QDBusMessage& msg) {
  calls.push_back({method, title, options});
  // A caller ":1.42" with handle_token "t1" gets the path .../request/1_42/t1, which it can work
  // out itself and listen on before the reply comes.
  QString sender = msg.service().mid(1).replace('.', '_');
  QString path =
      "/org/freedesktop/portal/desktop/request/" + sender + "/" + options.value("handle_token").toString();
  if (silent) return QDBusObjectPath(path);
  // The delay lets the reply leave before the signal. `response` and `uris` are read when the
  // timer fires, so a test can still change them; `this` as context cancels the timer if the
  // portal is gone.
  QTimer::singleShot(20, this, [this, path] {
    QDBusMessage signal = QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
    signal << response << QVariantMap{{"uris", uris}};
    bus_.send(signal);
  });
  return QDBusObjectPath(path);
}

std::vector<std::pair<QString, QStringList>> read_filters(const QVariant& v) {
  std::vector<std::pair<QString, QStringList>> out;
  // Const, because the const overloads of beginArray() and beginStructure() read while the others
  // write.
  const QDBusArgument arg = v.value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QString name;
    QStringList patterns;
    arg.beginStructure();
    arg >> name;
    arg.beginArray();
    // atEnd() speaks of the innermost open container. A filter ("Video", [(0, "*.mp4")]) becomes
    // ("Video", {"0:*.mp4"}).
    while (!arg.atEnd()) {
      uint kind;
      QString pattern;
      arg.beginStructure();
      arg >> kind >> pattern;
      arg.endStructure();
      patterns << QString::number(kind) + ":" + pattern;
    }
    arg.endArray();
    arg.endStructure();
    out.emplace_back(name, patterns);
  }
  arg.endArray();
  return out;
}

PrivateBus::~PrivateBus() {
  if (!daemon_) return;
  daemon_->kill();
  daemon_->waitForFinished(5000);
  delete daemon_;
}

bool PrivateBus::start() {
  daemon_ = new QProcess;
  // --nofork keeps the daemon our direct child, so that kill() reaches it; --print-address=1
  // writes the address to the standard output read below.
  daemon_->start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
  if (!daemon_->waitForStarted(5000)) {
    error_ = "dbus-daemon (package dbus-daemon) is needed";
    return false;
  }
  if (!daemon_->waitForReadyRead(5000)) {
    error_ = "dbus-daemon printed no address";
    return false;
  }
  const QByteArray address = daemon_->readLine().trimmed();
  if (address.isEmpty()) {
    error_ = "dbus-daemon printed an empty address";
    return false;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
  address_ = QString::fromUtf8(address);
  return true;
}

PortalOnBus::PortalOnBus(const QString& address)
    : bus(QDBusConnection::connectToBus(address, "fake-portal")), portal(bus) {
  // The object is exported before the name is claimed, so a client that sees the name finds the
  // chooser behind it.
  registered =
      bus.isConnected() &&
      bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots) &&
      bus.registerService("org.freedesktop.portal.Desktop");
}

PortalOnBus::~PortalOnBus() {
  bus.unregisterService("org.freedesktop.portal.Desktop");
  bus.unregisterObject("/org/freedesktop/portal/desktop");
  // connectToBus() returns an existing connection of the same name, so this one is dropped to let
  // a later PortalOnBus make its own.
  QDBusConnection::disconnectFromBus("fake-portal");
}

}  // namespace tavlin_ui::test
