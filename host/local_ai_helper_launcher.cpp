#include "local_ai_helper_launcher.h"

#include "runtime/async_event.h"
#include "runtime/channel_registry.h"
#include "runtime/event_channel.h"
#include "runtime/method_channel.h"
#include "runtime/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kControl = QStringLiteral("com.rozi.local_ai_helper/control");
const QString kEvents = QStringLiteral("com.rozi.local_ai_helper/events");

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int signal) { return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

[[noreturn]] void unavailable(const QString &message) {
    throw PlatformException(QStringLiteral("unavailable"), message);
}

}  // namespace

struct LocalAiHelperLauncher::Child {
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> exitNotifier;
    std::optional<int> exitCode;
    AsyncEvent exited;

    ~Child() {
        readNotifier.reset();
        exitNotifier.reset();
        if (socket >= 0) ::close(socket);
        if (pidfd >= 0) ::close(pidfd);
    }
};

LocalAiHelperLauncher::LocalAiHelperLauncher(QString executable, QObject *parent)
    : QObject(parent), executable_(std::move(executable)) {}

LocalAiHelperLauncher::~LocalAiHelperLauncher() {
    // A helper outliving the shell would hold its model; it also watches its parent and exits.
    for (const auto &child : children_) {
        if (child->exitCode) continue;
        if (child->pidfd >= 0) pidfdSendSignal(child->pidfd, SIGKILL);
        ::waitpid(child->pid, nullptr, 0);
    }
}

QString LocalAiHelperLauncher::defaultExecutable() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("RoziLocalAiHelper"));
}

void LocalAiHelperLauncher::registerChannels() {
    auto &channels = ChannelRegistry::instance();
    QPointer<LocalAiHelperLauncher> self(this);
    channels.setMethodHandler(kControl, [self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (!self) unavailable(QStringLiteral("The local AI helper launcher is gone"));
        return self->handle(std::move(method), std::move(argument));
    });
    ChannelRegistry::StreamHandler stream;
    stream.onListen = [self](const QVariant &, std::shared_ptr<EventSink> sink) {
        if (!self) return;
        std::erase_if(self->sinks_, [](const auto &s) { return !s->isActive(); });
        self->sinks_.push_back(std::move(sink));
    };
    channels.setStreamHandler(kEvents, std::move(stream));
}

void LocalAiHelperLauncher::unregisterChannels() {
    ChannelRegistry::instance().removeMethodHandler(kControl);
    ChannelRegistry::instance().removeStreamHandler(kEvents);
}

QCoro::Task<QVariant> LocalAiHelperLauncher::handle(QString method, QVariant argument) {
    if (method == QLatin1String("start")) co_return start(argument);
    if (method == QLatin1String("send")) co_return send(argument);
    if (method == QLatin1String("close")) co_return close();
    if (method == QLatin1String("wait")) {
        if (!current_) unavailable(QStringLiteral("No local AI helper was started"));
        co_return co_await wait(current_);
    }
    if (method == QLatin1String("terminateExact")) {
        if (!current_) unavailable(QStringLiteral("No local AI helper was started"));
        co_return co_await terminateExact(current_);
    }
    throw MissingPluginException(method);
}

QVariant LocalAiHelperLauncher::start(const QVariant &argument) {
    const QVariantMap map = argument.toMap();
    bool ok = false;
    const qlonglong epoch = map.value(QStringLiteral("helperEpoch")).toLongLong(&ok);
    if (!ok || epoch < 0) throw PlatformException(QStringLiteral("bad_arguments"), QStringLiteral("helperEpoch"));

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        unavailable(QStringLiteral("socketpair failed: ") + QString::fromLocal8Bit(std::strerror(errno)));

    // Everything the child needs is prepared before fork: after it only exec-safe calls run.
    const std::string program = QFile::encodeName(executable_).toStdString();
    const std::string epochText = "--helper-epoch=" + std::to_string(epoch);
    const std::string fdText = "--control-fd=" + std::to_string(fds[1]);
    const std::string parentText = "--parent-pid=" + std::to_string(::getpid());
    const char *argv[] = {program.c_str(), epochText.c_str(), fdText.c_str(), parentText.c_str(), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        unavailable(QStringLiteral("fork failed"));
    }
    if (pid == 0) {
        // The child's end of the socket stays open across exec; the App's end does not.
        const int flags = ::fcntl(fds[1], F_GETFD);
        if (flags < 0 || ::fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC) != 0) ::_exit(127);
        ::execv(argv[0], const_cast<char *const *>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);

    auto child = std::make_shared<Child>();
    child->pid = pid;
    child->socket = fds[0];
    child->pidfd = pidfdOpen(pid);
    if (child->pidfd < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        unavailable(QStringLiteral("pidfd_open failed"));
    }
    const int socketFlags = ::fcntl(child->socket, F_GETFL);
    ::fcntl(child->socket, F_SETFL, socketFlags | O_NONBLOCK);

    std::weak_ptr<Child> weak = child;
    child->readNotifier = std::make_unique<QSocketNotifier>(child->socket, QSocketNotifier::Read);
    QObject::connect(child->readNotifier.get(), &QSocketNotifier::activated, this, [this, weak] {
        if (auto c = weak.lock()) readAvailable(c);
    });
    child->exitNotifier = std::make_unique<QSocketNotifier>(child->pidfd, QSocketNotifier::Read);
    QObject::connect(child->exitNotifier.get(), &QSocketNotifier::activated, this, [this, weak] {
        if (auto c = weak.lock()) reap(c);
    });
    current_ = child;
    children_.push_back(child);
    logger().i(QStringLiteral("[Host] Local AI helper started (epoch %1)").arg(epoch));
    return QVariantMap{{QStringLiteral("pid"), qlonglong(pid)}};
}

void LocalAiHelperLauncher::readAvailable(const std::shared_ptr<Child> &child) {
    if (child->socket < 0) return;
    QByteArray chunk;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(child->socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            chunk.append(buffer, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // The helper closed its end (or the socket failed): nothing more will arrive.
            if (child->readNotifier) child->readNotifier->setEnabled(false);
        }
        break;
    }
    // Only the current helper speaks to the App; output of a replaced one is dropped.
    if (chunk.isEmpty() || child != current_) return;
    std::erase_if(sinks_, [](const auto &s) { return !s->isActive(); });
    // Delivered on this turn: the App reads the helper's answer without a turn of the event
    // loop in between. The App may call "send" from inside (it writes to the socket, nothing
    // more); every other method reaches this launcher on a later turn. The list is copied, as a
    // listener may come or go meanwhile.
    const std::vector<std::shared_ptr<EventSink>> sinks = sinks_;
    for (const auto &sink : sinks) sink->successAtOnce(chunk);
}

void LocalAiHelperLauncher::reap(const std::shared_ptr<Child> &child) {
    if (child->exitCode) return;
    int status = 0;
    const pid_t r = ::waitpid(child->pid, &status, WNOHANG);
    if (r != child->pid) return;
    child->exitNotifier->setEnabled(false);
    // Whatever the helper wrote before it ended still reaches the App.
    readAvailable(child);
    child->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::erase(children_, child);
    child->exited.set();
}

QCoro::Task<QVariant> LocalAiHelperLauncher::wait(std::shared_ptr<Child> child) {
    co_await child->exited;
    co_return QVariantMap{{QStringLiteral("exitCode"), *child->exitCode}};
}

QVariant LocalAiHelperLauncher::send(const QVariant &argument) {
    if (!current_ || current_->socket < 0) unavailable(QStringLiteral("The local AI helper is not connected"));
    const QVariantMap map = argument.toMap();
    const QByteArray frame = map.value(QStringLiteral("frame")).toByteArray();
    int modelFd = -1;
    if (map.contains(QStringLiteral("modelPath"))) {
        const QByteArray path = QFile::encodeName(map.value(QStringLiteral("modelPath")).toString());
        modelFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (modelFd < 0) throw PlatformException(QStringLiteral("model_open_failed"), QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The socket reads without blocking; a frame is written whole, waiting while the helper reads.
    qsizetype sent = 0;
    bool descriptorSent = modelFd < 0;
    QString failure;
    while (sent < frame.size() || !descriptorSent) {
        iovec io{const_cast<char *>(frame.constData() + sent), size_t(frame.size() - sent)};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (!descriptorSent) {
            std::memset(control, 0, sizeof control);
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &modelFd, sizeof(int));
        }
        const ssize_t n = ::sendmsg(current_->socket, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd pfd{current_->socket, POLLOUT, 0};
                ::poll(&pfd, 1, 1000);
                continue;
            }
            failure = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        descriptorSent = true;
        sent += n;
    }
    if (modelFd >= 0) ::close(modelFd);
    if (!failure.isEmpty()) throw PlatformException(QStringLiteral("send_failed"), failure);
    return {};
}

void LocalAiHelperLauncher::closeSocket(Child &child) {
    child.readNotifier.reset();
    if (child.socket >= 0) ::close(child.socket);
    child.socket = -1;
}

QVariant LocalAiHelperLauncher::close() {
    if (current_) closeSocket(*current_);
    return {};
}

QCoro::Task<QVariant> LocalAiHelperLauncher::terminateExact(std::shared_ptr<Child> child) {
    // Signalled through its pidfd: never another process that reused the pid.
    if (!child->exitCode && pidfdSendSignal(child->pidfd, SIGKILL) != 0 && errno != ESRCH)
        unavailable(QStringLiteral("The local AI helper could not be signalled"));
    co_await child->exited;
    co_return QVariantMap{{QStringLiteral("pid"), qlonglong(child->pid)}, {QStringLiteral("exitCode"), *child->exitCode}};
}
