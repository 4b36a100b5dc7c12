#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <exception>
#include <memory>

namespace korvela {

// Announces that a shared creation has settled.
class CreationSignal : public QObject {
    Q_OBJECT

signals:
    void settled();
};

// One asynchronous creation that concurrent callers share: each waits for
// the creation to settle and then takes the object or the failure.
template <typename T>
class PendingCreation {
public:
    void succeed(std::shared_ptr<T> object)
    {
        object_ = std::move(object);
        settle();
    }
    void fail(std::exception_ptr failure)
    {
        failure_ = failure;
        settle();
    }

    QCoro::Task<std::shared_ptr<T>> result()
    {
        if (!settled_)
            co_await qCoro(&signal_, &CreationSignal::settled);
        if (failure_)
            std::rethrow_exception(failure_);
        std::shared_ptr<T> object = object_;
        co_return object;
    }

private:
    void settle()
    {
        settled_ = true;
        emit signal_.settled();
    }

    CreationSignal signal_;
    bool settled_ = false;
    std::shared_ptr<T> object_;
    std::exception_ptr failure_;
};

} // namespace korvela
