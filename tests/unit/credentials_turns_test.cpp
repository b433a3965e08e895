#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/credentials_turns.h"

namespace {

using platform::CredentialsCall;
using platform::CredentialsError;
using platform::CredentialsOutcome;
using platform::CredentialsTurns;
using Op = CredentialsCall::Op;
using namespace std::chrono_literals;

// A credential store whose calls end only when the test says so: each started call waits in
// `started` with the function that ends it.
struct HeldStore {
    struct Started {
        CredentialsCall call;
        std::function<void(CredentialsOutcome)> done;
    };
    std::mutex mu;
    std::vector<Started> started;

    platform::StartCredentialsCall starter() {
        return [this](const CredentialsCall& call, std::function<void(CredentialsOutcome)> done) {
            std::lock_guard lock(mu);
            started.push_back({call, std::move(done)});
        };
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return started.size();
    }
    Started at(std::size_t i) {
        std::lock_guard lock(mu);
        return started.at(i);
    }
    // Ends call i as the store would, outside the lock (the turns start the next call there).
    void end(std::size_t i, CredentialsOutcome outcome) { at(i).done(std::move(outcome)); }
};

// Short enough for a test, long enough that a call ended by the test is never taken for a
// silent one.
constexpr auto kShort = 300ms;
// So long that no test waits for it: every call that must not wait is answered well before.
constexpr auto kNever = std::chrono::hours(1);

bool not_answering(const std::expected<void, CredentialsError>& r) {
    return !r && r.error().kind == CredentialsError::Kind::NotAnswering;
}

// The limit is the only wait: a call that never ends is answered at the limit (within a wide
// margin), and from then on every call is answered at once without a new call to the store,
// until the store answers again.
TEST(CredentialsTurns, AnUnansweredCallIsRememberedUntilTheStoreAnswers) {
    HeldStore store;
    CredentialsTurns turns(kShort, store.starter());
    const auto began = std::chrono::steady_clock::now();
    auto first = turns.store("https://a.example/v1", "token-A");
    EXPECT_LT(std::chrono::steady_clock::now() - began, kShort + 30s);
    ASSERT_TRUE(not_answering(first));
    EXPECT_NE(first.error().detail.find("no answer within 0.3 s"), std::string::npos) << first.error().detail;
    ASSERT_EQ(store.count(), 1u);

    // The store is asked nothing more while its call is out; each caller learns it at once.
    EXPECT_TRUE(not_answering(turns.store("https://a.example/v1", "token-B")));
    EXPECT_TRUE(not_answering(turns.remove("https://a.example/v1")));
    auto read = turns.read("https://a.example/v1");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, CredentialsError::Kind::NotAnswering);
    EXPECT_EQ(store.count(), 1u);

    // The late call is an answer: the store is back, and its outcome is settled first (the
    // write a caller was told failed is undone: there was no item before it).
    store.end(0, std::nullopt);
    ASSERT_EQ(store.count(), 2u);
    EXPECT_EQ(store.at(1).call.op, Op::Remove);
    EXPECT_EQ(store.at(1).call.address, "https://a.example/v1");
    store.end(1, std::nullopt);
    EXPECT_EQ(turns.cached("https://a.example/v1"), std::optional<std::optional<std::string>>(std::in_place));
}

// What a write that lands after its caller gave up is turned back into, for each write and
// each state the address was known in before it.
TEST(CredentialsTurns, ALateWriteIsUndone) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // the item read before the write; nothing: never read
        bool read_first;
        Op op;
        std::optional<Op> undo;
        std::string undo_secret;
        std::optional<std::string> after;  // the address's item once settled
    };
    const Case cases[] = {
        {"store over an item", "old", true, Op::Store, Op::Store, "old", "old"},
        {"store where there was none", std::nullopt, true, Op::Store, Op::Remove, "", std::nullopt},
        {"store where nothing was known", std::nullopt, false, Op::Store, Op::Remove, "", std::nullopt},
        {"removal of an item", "old", true, Op::Remove, Op::Store, "old", "old"},
        {"removal where there was none", std::nullopt, true, Op::Remove, std::nullopt, "", std::nullopt},
    };
    const std::string at = "https://b.example/v1";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeldStore store;
        CredentialsTurns turns(kShort, store.starter());
        std::size_t next = 0;
        if (c.read_first) {
            std::thread ender([&] {
                while (store.count() == 0) std::this_thread::sleep_for(1ms);
                store.end(0, c.before);
            });
            ASSERT_EQ(turns.read(at).value(), c.before);
            ender.join();
            next = 1;
        }
        const auto r = c.op == Op::Store ? turns.store(at, "new") : turns.remove(at);
        ASSERT_TRUE(not_answering(r));
        store.end(next, std::nullopt);  // carried out after all
        if (!c.undo) {
            EXPECT_EQ(store.count(), next + 1);
            continue;
        }
        ASSERT_EQ(store.count(), next + 2);
        const auto undo = store.at(next + 1).call;
        EXPECT_EQ(undo.op, *c.undo);
        EXPECT_EQ(undo.address, at);
        EXPECT_EQ(undo.secret, c.undo_secret);
        store.end(next + 1, std::nullopt);
        EXPECT_EQ(store.count(), next + 2) << "an undo is never undone";
        EXPECT_EQ(turns.cached(at), std::optional<std::optional<std::string>>(c.after));
    }
}

// A late read is an answer too: it fills what is known, and the next caller waits again.
TEST(CredentialsTurns, ALateReadBringsTheStoreBack) {
    HeldStore store;
    CredentialsTurns turns(kShort, store.starter());
    ASSERT_FALSE(turns.read("a"));
    store.end(0, std::optional<std::string>("token-A"));
    EXPECT_EQ(store.count(), 1u);
    EXPECT_EQ(turns.read("a").value(), "token-A") << "known without asking";
    EXPECT_EQ(store.count(), 1u);
}

// A call that ended without an answer (GDBus's own time-out) leaves nothing out: the next read
// goes out to learn whether the store answers again, its caller answered at once; writes are
// not sent at all.
TEST(CredentialsTurns, AfterAnUnansweredEndAReadLearnsWhenTheStoreIsBack) {
    HeldStore store;
    CredentialsTurns turns(kShort, store.starter());
    std::thread ender([&] {
        while (store.count() == 0) std::this_thread::sleep_for(1ms);
        store.end(0, std::unexpected(CredentialsError{CredentialsError::Kind::NotAnswering, "timed out"}));
    });
    ASSERT_FALSE(turns.read("a"));
    ender.join();
    EXPECT_TRUE(not_answering(turns.store("a", "t")));
    EXPECT_EQ(store.count(), 1u);
    ASSERT_FALSE(turns.read("a"));
    ASSERT_EQ(store.count(), 2u);
    EXPECT_EQ(store.at(1).call.op, Op::Read);
    ASSERT_FALSE(turns.read("a")) << "one read out at a time";
    EXPECT_EQ(store.count(), 2u);
    store.end(1, std::optional<std::string>("t"));
    EXPECT_EQ(turns.read("a").value(), "t");
}

// Callers queued behind a call that goes unanswered are answered with it, and their calls are
// never sent: nothing is carried out for a caller who was told it failed.
TEST(CredentialsTurns, CallsQueuedBehindAnUnansweredOneAreNeverSent) {
    HeldStore store;
    CredentialsTurns turns(kShort, store.starter());
    std::optional<std::expected<void, CredentialsError>> queued;
    std::thread first([&] { (void)turns.read("a"); });
    while (store.count() == 0) std::this_thread::sleep_for(1ms);
    std::thread second([&] { queued = turns.store("a", "t"); });
    first.join();
    second.join();
    ASSERT_TRUE(queued && not_answering(*queued));
    store.end(0, std::optional<std::string>("old"));
    EXPECT_EQ(store.count(), 1u);
}

// The store's own errors and "no store at all" are answers: nothing is remembered, the next
// call goes out and waits as usual.
TEST(CredentialsTurns, AnErrorAnswerIsNotSilence) {
    for (const auto kind : {CredentialsError::Kind::Failed, CredentialsError::Kind::Unavailable}) {
        HeldStore store;
        CredentialsTurns turns(kNever, store.starter());
        std::thread ender([&] {
            while (store.count() == 0) std::this_thread::sleep_for(1ms);
            store.end(0, std::unexpected(CredentialsError{kind, "refused"}));
            while (store.count() == 1) std::this_thread::sleep_for(1ms);
            store.end(1, std::nullopt);
        });
        auto first = turns.store("a", "t");
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().kind, kind);
        EXPECT_TRUE(turns.store("a", "t"));
        ender.join();
        EXPECT_EQ(turns.cached("a"), std::optional<std::optional<std::string>>("t"));
    }
}

// A command that makes several calls waits one limit in all: a store that answers each call
// just inside the limit cannot stretch a save to several.
TEST(CredentialsTurns, ACommandsBudgetBoundsAllItsCalls) {
    HeldStore store;
    CredentialsTurns turns(kNever, store.starter());
    std::thread answering([&] {
        while (store.count() == 0) std::this_thread::sleep_for(1ms);
        store.end(0, std::optional<std::string>("old"));
    });
    const auto budget_length = 5s;
    const auto began = std::chrono::steady_clock::now();
    {
        const platform::CredentialsBudget budget(budget_length);
        ASSERT_EQ(turns.read("a").value(), "old");
        // Its own limit is an hour: the budget's end is what answers it.
        EXPECT_TRUE(not_answering(turns.store("a", "new")));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, budget_length + 30s);
    answering.join();
    // Once the budget has run out, a call is not sent at all.
    {
        const platform::CredentialsBudget spent(0ms);
        store.end(1, std::nullopt);  // the store call above, answered late: undone
        const auto before = store.count();
        EXPECT_TRUE(not_answering(turns.remove("b")));
        EXPECT_EQ(store.count(), before);
    }
}

}  // namespace
