#include "platform/credentials_turns.h"

#include <algorithm>

#include <fmt/format.h>

#include "log.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using Op = CredentialsCall::Op;

}  // namespace

namespace {
thread_local std::optional<Clock::time_point> t_budget;
}  // namespace

CredentialsBudget::CredentialsBudget(std::chrono::milliseconds limit) : outer_(t_budget) {
    const auto mine = Clock::now() + limit;
    t_budget = outer_ ? std::min(*outer_, mine) : mine;
}

CredentialsBudget::~CredentialsBudget() { t_budget = outer_; }

std::optional<Clock::time_point> CredentialsBudget::deadline() { return t_budget; }

const char* credentials_failure_prefix(Op op) {
    switch (op) {
        case Op::Read: return "cannot read the credential store";
        case Op::Store: return "cannot keep the token in the credential store";
        case Op::Remove: return "cannot remove the token from the credential store";
    }
    return "credential store";
}

struct CredentialsTurns::Core : std::enable_shared_from_this<Core> {
    struct Turn {
        CredentialsCall call;
        // What the address held before a write, when known: what an undo puts back.
        std::optional<std::optional<std::string>> before;
        bool waited = true;  // a caller still waits for the outcome
        bool undoable = true;  // false for an undo itself
        std::optional<CredentialsOutcome> outcome;
    };

    Core(std::chrono::milliseconds limit, StartCredentialsCall start) : limit(limit), start(std::move(start)) {}

    const std::chrono::milliseconds limit;
    const StartCredentialsCall start;
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Turn>> queue;
    bool busy = false;
    // Set when a call went unanswered; cleared by the next answer.
    std::optional<CredentialsError> silent;
    std::map<std::string, std::optional<std::string>> cache;

    CredentialsError not_answering(Op op) const {
        return {CredentialsError::Kind::NotAnswering,
                fmt::format("{}: no answer within {:g} s", credentials_failure_prefix(op), limit.count() / 1000.0)};
    }

    // Starts queued calls while none is in flight. The lock is let go around `start`, which
    // may end the call at once.
    void launch(std::unique_lock<std::mutex>& lock) {
        while (!busy && !queue.empty()) {
            auto turn = queue.front();
            queue.pop_front();
            busy = true;
            lock.unlock();
            start(turn->call, [self = shared_from_this(), turn](CredentialsOutcome outcome) {
                self->finished(turn, std::move(outcome));
            });
            lock.lock();
        }
    }

    void finished(const std::shared_ptr<Turn>& turn, CredentialsOutcome outcome) {
        std::unique_lock lock(mu);
        busy = false;
        const CredentialsCall& call = turn->call;
        const bool answered = outcome || outcome.error().kind != CredentialsError::Kind::NotAnswering;
        if (answered) silent.reset();
        else if (!silent) silent = outcome.error();

        if (!outcome) cache.erase(call.address);
        else if (call.op == Op::Read) cache[call.address] = *outcome;
        else if (call.op == Op::Store) cache[call.address] = call.secret;
        else cache[call.address] = std::nullopt;

        if (!turn->waited && turn->undoable && outcome && call.op != Op::Read) undo(*turn);
        turn->outcome = std::move(outcome);
        changed.notify_all();
        launch(lock);
    }

    // A write whose caller was told it failed: the address gets back what it held. Nobody
    // waits for the undo; it goes first, before any call that came meanwhile.
    void undo(const Turn& late) {
        logging::warn(logging::kSettings, "[settings] the credential store carried out a {} after it was given up on; it is undone",
                      late.call.op == Op::Store ? "store" : "remove");
        auto back = std::make_shared<Turn>();
        back->waited = false;
        back->undoable = false;
        back->call.address = late.call.address;
        const bool had_item = late.before && *late.before;
        if (had_item) {
            back->call.op = Op::Store;
            back->call.secret = **late.before;
        } else if (late.call.op == Op::Store) {
            back->call.op = Op::Remove;
        } else {
            return;  // removed an item that was not there, or one we never saw: nothing to give back
        }
        queue.push_front(std::move(back));
    }

    CredentialsOutcome run(CredentialsCall call) {
        auto turn = std::make_shared<Turn>();
        turn->call = std::move(call);
        std::unique_lock lock(mu);
        if (silent) {
            // Not answering: nobody waits again. A read goes out to learn when it answers,
            // unless a call is still out; a write would only be one more to undo.
            if (turn->call.op == Op::Read && !busy && queue.empty()) {
                turn->waited = false;
                queue.push_back(turn);
                launch(lock);
            }
            return std::unexpected(not_answering(turn->call.op));
        }
        auto deadline = Clock::now() + limit;
        if (const auto budget = CredentialsBudget::deadline()) {
            // The command spent its time on earlier calls: this one is not sent at all.
            if (*budget <= Clock::now()) return std::unexpected(not_answering(turn->call.op));
            deadline = std::min(deadline, *budget);
        }
        if (turn->call.op != Op::Read)
            if (auto it = cache.find(turn->call.address); it != cache.end()) turn->before = it->second;
        queue.push_back(turn);
        launch(lock);
        changed.wait_until(lock, deadline, [&] { return turn->outcome || silent; });
        if (turn->outcome) return *turn->outcome;
        // Given up: a call not started yet never will be; one in flight ends on its own.
        turn->waited = false;
        queue.erase(std::remove(queue.begin(), queue.end(), turn), queue.end());
        if (!silent) {
            silent = not_answering(turn->call.op);
            logging::warn(logging::kSettings, "[settings] {}", silent->detail);
            changed.notify_all();
        }
        return std::unexpected(not_answering(turn->call.op));
    }
};

CredentialsTurns::CredentialsTurns(std::chrono::milliseconds limit, StartCredentialsCall start)
    : limit_(limit), core_(std::make_shared<Core>(limit, std::move(start))) {}

CredentialsOutcome CredentialsTurns::run(CredentialsCall call) { return core_->run(std::move(call)); }

std::expected<std::optional<std::string>, CredentialsError> CredentialsTurns::read(const std::string& address) {
    if (auto known = cached(address)) return *known;
    return run({Op::Read, address, {}});
}

std::expected<void, CredentialsError> CredentialsTurns::store(const std::string& address, const std::string& secret) {
    auto outcome = run({Op::Store, address, secret});
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

std::expected<void, CredentialsError> CredentialsTurns::remove(const std::string& address) {
    auto outcome = run({Op::Remove, address, {}});
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

std::optional<std::optional<std::string>> CredentialsTurns::cached(const std::string& address) {
    std::lock_guard lock(core_->mu);
    if (auto it = core_->cache.find(address); it != core_->cache.end()) return it->second;
    return std::nullopt;
}

}  // namespace platform
