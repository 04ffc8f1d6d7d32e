#include "norvane/transfer/nvConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "support/BlockedThread.h"
#include "support/ScriptedHttpServer.h"
#include "support/SilentServer.h"
#include "norvane/transfer/nvDCUtils.h"
#include "support/EventLoop.h"

namespace nv {
namespace {

using test::ServiceUntil;

using test::ScriptedAnswer;

// The handles of one HTTP request made through a connection.
struct RequestActions {
    // Members are destroyed in reverse order, so the request goes first and the root it depends on
    // goes last.
    std::unique_ptr<TnvInternetOpenAction> open;
    std::unique_ptr<TnvConnectAction> connect;
    std::unique_ptr<TnvHttpOpenRequestAction> request;

    // Each action is fired before the next is built, because the handle it passes on exists only
    // after Fire.
    RequestActions(TnvInternetConnection& connection, int port, const std::string& path) {
        open = std::make_unique<TnvInternetOpenAction>(&connection, "nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
        open->Fire(-1);
        connect = std::make_unique<TnvConnectAction>(&connection, open->Handle(), "127.0.0.1",
                                                     static_cast<std::uint16_t>(port), "", "", INTERNET_SERVICE_HTTP, 0);
        connect->Fire(5000);
        request = std::make_unique<TnvHttpOpenRequestAction>(&connection, open->Handle(), connect->Handle(), "GET", path,
                                                             "", "", std::vector<std::string>{}, INTERNET_FLAG_RELOAD);
        request->Fire(5000);
    }
    // Leaves the three in the connection, as a transfer with a kept connection does.
    void KeepIn(TnvInternetConnection& connection) {
        // The moves leave the three members null, so neither Send nor a handle of this object can
        // be used afterwards.
        connection.KeepAction(std::move(open));
        connection.KeepAction(std::move(connect));
        connection.KeepAction(std::move(request));
    }
    void Send(TnvInternetConnection& connection, int timeout) {
        // The send action lives only for this call, so its removal event comes before Send
        // returns. Fire throws on failure, and so does this method.
        TnvHttpSendRequestAction send(&connection, open->Handle(), request->Handle(), "", nullptr, 0);
        send.Fire(timeout);
    }
};

// Runs the calling thread's queue until `done`.
TEST(InternetConnection, ActionsRunAndEventsComeOnTheCreatingThread) {
    test::ScriptedHttpServer server;
    server.Script("/data", ScriptedAnswer{200, {}, "0123456789"});
    TnvInternetConnection connection;
    std::vector<std::string> events;
    // Atomic because a handler called wrongly on the transfer thread would write it there. The
    // event list needs no lock as long as the handlers run on this thread.
    std::atomic<bool> wrongThread{false};
    const auto self = std::this_thread::get_id();
    auto record = [&](const char* what) {
        // The label is captured by value, since the parameter is gone when record returns; the
        // other captures refer to locals of the test.
        return [&, what](TnvInternetConnection&, TnvInternetAction&) {
            if (std::this_thread::get_id() != self) wrongThread = true;
            events.push_back(what);
        };
    };
    connection.OnBeforeFireAction = record("before");
    connection.OnAfterFireAction = record("after");
    connection.OnActionAdded = record("added");
    connection.OnActionRemoved = record("removed");

    std::string data;
    std::atomic<bool> finished{false};
    std::thread transfer([&] {
        {
            RequestActions actions(connection, server.Port(), "/data");
            actions.Send(connection, 5000);
            // Smaller than the body, so that several reads are needed: 4, 4 and 2 bytes, then 0 to
            // signal the end.
            char buffer[4];
            TnvInternetReadFileAction read(&connection, actions.open->Handle(), actions.request->Handle(), buffer);
            do {
                read.SetBytesToRead(sizeof buffer);
                read.Fire(5000);
                data.append(buffer, read.BytesRead());
            } while (read.BytesRead() > 0);
        }  // the actions' removal events need this thread's queue too
        finished = true;
    });
    // Must come before the join. Joining first would leave the events unserviced while the
    // transfer thread waits for them, and neither would go on.
    ServiceUntil([&] { return finished.load(); });
    transfer.join();
    EXPECT_EQ(data, "0123456789");
    EXPECT_FALSE(wrongThread.load());
    // open, connect, request: added, before, after; send: added, before, after, removed; read:
    // added, four rounds, removed; then the three resource actions removed.
    const std::vector<std::string> head = {"added", "before", "after", "added", "before", "after",
                                           "added", "before", "after", "added", "before", "after", "removed"};
    // Fatal, because the comparison below takes this many elements from the list.
    ASSERT_GE(events.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + head.size()), head);
    // The rest is checked by matching counts, which hold for any number of read rounds.
    EXPECT_EQ(std::count(events.begin(), events.end(), "before"), std::count(events.begin(), events.end(), "after"));
    EXPECT_EQ(std::count(events.begin(), events.end(), "added"), std::count(events.begin(), events.end(), "removed"));
    EXPECT_EQ(connection.ActionCount(), 0);
}

TEST(InternetConnection, StalledReadTimesOutAndClosesTheRoot) {
    test::ScriptedHttpServer server;
    ScriptedAnswer stalled{200, {}, std::string(100, 'x')};
    // The stall affects the body, so the send still completes and the read is the first action to
    // wait in vain.
    stalled.Fault = test::BodyFault::Stall;
    server.Script("/stall", stalled);
    TnvInternetConnection connection;
    int afterEvents = 0;
    connection.OnAfterFireAction = [&](TnvInternetConnection&, TnvInternetAction&) { ++afterEvents; };
    RequestActions actions(connection, server.Port(), "/stall");
    actions.Send(connection, 5000);
    // Open, connect, request and send have each reported by now; the count is the baseline for the
    // timed-out read.
    const int afterSend = afterEvents;
    char buffer[16];
    TnvInternetReadFileAction read(&connection, actions.open->Handle(), actions.request->Handle(), buffer);
    read.SetBytesToRead(sizeof buffer);
    try {
        read.Fire(200);
        FAIL() << "no time-out";
    } catch (const EnvTimeoutInternetError& error) {
        EXPECT_STREQ(error.what(), "Request timeout");
        EXPECT_EQ(error.ErrorCode(), 258);
    }
    EXPECT_EQ(afterEvents, afterSend);  // no after-event for a timed-out action
    // The time-out of one read invalidates the whole chain, not just the request. Going on
    // requires a new open action and new handles below it.
    EXPECT_EQ(actions.open->Handle(), nullptr);  // the root is closed and forgotten
    EXPECT_EQ(read.ParentHandle(), nullptr);
}

TEST(InternetConnection, CancelEndsABlockedSend) {
    test::SilentServer silent;
    TnvInternetConnection connection;
    RequestActions actions(connection, silent.Port(), "/");
    // Taken here, on the thread that will block; inside the lambda it would name the canceller
    // itself.
    const pid_t sender = test::CurrentThreadId();
    // Connected is inside the send; in poll then is waiting for the answer that never comes.
    std::thread canceller([&] {
        EXPECT_TRUE(silent.WaitForClient());
        EXPECT_TRUE(test::WaitUntilBlockedInPoll(sender));
        connection.Cancel();
    });
    try {
        actions.Send(connection, -1);
        FAIL() << "not cancelled";
    } catch (const EnvTimeoutInternetError&) {
        FAIL() << "a cancel is no time-out";
    } catch (const EnvInternetError& error) {
        EXPECT_EQ(error.ErrorCode(), ERROR_INTERNET_OPERATION_CANCELLED);
    }
    canceller.join();
}

TEST(InternetConnection, StatusNotificationsNeedAHandlerBeforeTheRootIsOpened) {
    test::ScriptedHttpServer server;
    server.Script("/", ScriptedAnswer{200, {}, "x"});
    // The same request is made twice, with the handler set before the root is opened and then
    // after.
    for (const bool early : {true, false}) {
        TnvInternetConnection connection;
        std::vector<std::uint32_t> statuses;
        // Stays null until the three actions exist, so notifications raised while they are being
        // opened cannot count as a match.
        TnvInternetAction* requestAction = nullptr;
        bool sawRequestAction = false;
        auto handler = [&](TnvInternetConnection&, TnvInternetAction* action, std::uint32_t status, const void*, std::uint32_t) {
            statuses.push_back(status);
            // The action may be null, and so may the remembered pointer at first; without the
            // first test the two would compare equal.
            if (action && action == requestAction) sawRequestAction = true;
        };
        if (early) connection.OnStatusCallback = handler;
        // The root is opened inside this constructor, which makes this line the boundary between
        // the early and the late handler.
        RequestActions actions(connection, server.Port(), "/");
        requestAction = actions.request.get();
        if (!early) connection.OnStatusCallback = handler;
        actions.Send(connection, 5000);
        if (early) {
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), INTERNET_STATUS_RESPONSE_RECEIVED), statuses.end());
            EXPECT_TRUE(sawRequestAction);
        } else {
            // The late handler was in place before the send and still saw nothing, so what matters
            // is the moment of opening.
            EXPECT_TRUE(statuses.empty());
        }
    }
}

TEST(InternetConnection, DestroyingFreesListedActionsAndReportsEach) {
    test::ScriptedHttpServer server;
    // Declared outside the block because the handler still counts while the connection is being
    // destroyed.
    int removed = 0;
    {
        TnvInternetConnection connection;
        connection.OnActionRemoved = [&](TnvInternetConnection&, TnvInternetAction&) { ++removed; };
        RequestActions actions(connection, server.Port(), "/");
        // Kept for reuse: the connection owns them from here.
        actions.KeepIn(connection);
        // Actions are taken by type; with none of that type kept the result is null.
        EXPECT_EQ(connection.TakeAction<TnvFtpOpenFileAction>(), nullptr);
        std::unique_ptr<TnvConnectAction> connect = connection.TakeAction<TnvConnectAction>();
        ASSERT_NE(connect, nullptr);
        EXPECT_EQ(connection.TakeAction<TnvConnectAction>(), nullptr);  // taken once
        connection.KeepAction(std::move(connect));
        EXPECT_EQ(connection.ActionCount(), 3);
    }
    // Exactly three also shows that taking the connect action out and putting it back was not
    // reported as a removal.
    EXPECT_EQ(removed, 3);
}

TEST(InternetConnection, ActionsRunAgainAfterClose) {
    test::ScriptedHttpServer server;
    server.Script("/data", ScriptedAnswer{200, {}, "0123456789"});
    TnvInternetConnection connection;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        RequestActions actions(connection, server.Port(), "/data");
        actions.Send(connection, 5000);
        std::uint32_t status = 0;
        // Holds the size of the buffer in bytes on entry. With the number flag the status is
        // delivered as a 32-bit value instead of text.
        std::uint32_t length = sizeof status;
        // Has to come before KeepIn, which empties the request pointer.
        ASSERT_TRUE(HttpQueryInfo(actions.request->Handle(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                                  &length, nullptr));
        EXPECT_EQ(status, 200u);
        // Kept in the connection, as a transfer with a kept connection leaves them; Close frees them
        // and ends the worker, which the next round's first action starts again.
        actions.KeepIn(connection);
        connection.Close();
        EXPECT_EQ(connection.ActionCount(), 0);
    }
    // One request in each of the three rounds reached the server, so the rounds after a Close did
    // real work.
    EXPECT_EQ(server.RequestCount("/data"), 3u);
}

TEST(InternetConnection, ActionsOfTwoThreadsAreFiredOneAtATime) {
    test::ScriptedHttpServer server;
    const std::string body(20000, 'd');
    server.Script("/data", ScriptedAnswer{200, {}, body});
    TnvInternetConnection connection;
    // The events run on this thread while the firing threads wait for them: a thread waiting for
    // its turn must not hold the other one's events up.
    std::vector<std::string> events;
    connection.OnBeforeFireAction = [&](TnvInternetConnection&, TnvInternetAction&) { events.push_back("before"); };
    connection.OnAfterFireAction = [&](TnvInternetConnection&, TnvInternetAction&) { events.push_back("after"); };
    std::atomic<int> finished{0};
    // Each thread fills its own string, and this thread reads them only after both joins.
    std::string data[2];
    auto transfer = [&](std::string& received) {
        {
            RequestActions actions(connection, server.Port(), "/data");
            actions.Send(connection, 5000);
            // The body of 20000 bytes takes at least 20 reads of 1000, plus the one that returns
            // 0.
            char buffer[1000];
            TnvInternetReadFileAction read(&connection, actions.open->Handle(), actions.request->Handle(), buffer);
            do {
                read.SetBytesToRead(sizeof buffer);
                read.Fire(5000);
                received.append(buffer, read.BytesRead());
            } while (read.BytesRead() > 0);
        }
        ++finished;
    };
    std::thread first(transfer, std::ref(data[0]));
    std::thread second(transfer, std::ref(data[1]));
    ServiceUntil([&] { return finished.load() == 2; });
    first.join();
    second.join();
    EXPECT_EQ(data[0], body);
    EXPECT_EQ(data[1], body);
    // One action at a time: every "before" is followed by its "after" before the next "before".
    ASSERT_EQ(events.size() % 2, 0u);
    // With 25 actions per thread and two events for each, 100 events are expected; the bound just
    // rules out a nearly empty list, for which the loop below would prove little.
    ASSERT_GT(events.size(), 40u);  // 4 + 21 actions per thread
    // If the two threads' actions overlapped, two "before" entries would stand next to each other
    // and break the even and odd pattern.
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], i % 2 == 0 ? "before" : "after") << i;
    EXPECT_EQ(connection.ActionCount(), 0);
}

TEST(InternetConnection, TheCreatingThreadWaitingForItsTurnRunsTheEventsMeanwhile) {
    test::ScriptedHttpServer server;
    ScriptedAnswer held{200, {}, std::string(100, 'h')};
    held.Fault = test::BodyFault::Stall;
    // The server sends 10 of the 100 bytes and then holds the rest back until Release, which keeps
    // the read busy for as long as the test needs.
    held.FaultAfterBytes = 10;
    server.Script("/held", held);
    TnvInternetConnection connection;
    std::atomic<bool> readBegun{false};
    int afterEvents = 0;
    connection.OnBeforeFireAction = [&](TnvInternetConnection&, TnvInternetAction& action) {
        // The handler also sees the open, connect, request and send of the reader thread; the cast
        // picks out the read.
        if (dynamic_cast<TnvInternetReadFileAction*>(&action)) readBegun = true;
    };
    connection.OnAfterFireAction = [&](TnvInternetConnection&, TnvInternetAction&) { ++afterEvents; };
    std::string data;
    std::thread reader([&] {
        RequestActions actions(connection, server.Port(), "/held");
        actions.Send(connection, 5000);
        char buffer[100];
        TnvInternetReadFileAction read(&connection, actions.open->Handle(), actions.request->Handle(), buffer);
        read.SetBytesToRead(sizeof buffer);
        read.Fire(20000);  // held by the server until released
        data.assign(buffer, read.BytesRead());
    });
    // The read is now the connection's action until it has ended, its after-event included.
    ServiceUntil([&] { return readBegun.load(); });
    // A third thread is needed, because the reader is stuck in its read and this thread is about
    // to wait in Fire. It releases the body only once the stall has been reached.
    std::thread releaser([&] {
        if (server.WaitUntilStalled("/held")) server.Release("/held");
    });
    // This thread's own action waits for the read, and runs the read's after-event meanwhile: a
    // wait that ran nothing would hold both threads for ever.
    TnvInternetOpenAction open(&connection, "nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    open.Fire(-1);
    EXPECT_NE(open.Handle(), nullptr);
    releaser.join();
    reader.join();
    EXPECT_EQ(data, std::string(100, 'h'));
    EXPECT_EQ(afterEvents, 6);  // open, connect, request, send and read of the thread, then this open
}

TEST(InternetConnection, OnlyKeptActionsAreTakenAndEachByOneTaker) {
    TnvInternetConnection connection;
    auto open = std::make_unique<TnvInternetOpenAction>(&connection, "nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    // Remembered because ownership moves away below; it proves later that the very same object
    // comes back.
    TnvInternetOpenAction* const made = open.get();
    auto takeElsewhere = [&] {
        std::unique_ptr<TnvInternetOpenAction> taken;
        // The thread is joined at once, so the takes happen one after another and only the calling
        // thread differs.
        std::thread([&] { taken = connection.TakeAction<TnvInternetOpenAction>(); }).join();
        return taken;
    };
    EXPECT_EQ(takeElsewhere(), nullptr);  // in use by its maker
    // Even the thread that made the action cannot take it before it has been kept.
    EXPECT_EQ(connection.TakeAction<TnvInternetOpenAction>(), nullptr);
    connection.KeepAction(std::move(open));
    std::unique_ptr<TnvInternetOpenAction> taken = takeElsewhere();
    EXPECT_EQ(taken.get(), made);  // kept: another thread takes it over
    // Taking it removed it from the kept ones, although it still exists and belongs to this test
    // again.
    EXPECT_EQ(connection.TakeAction<TnvInternetOpenAction>(), nullptr);
    connection.KeepAction(std::move(taken));
    EXPECT_EQ(connection.ActionCount(), 1);  // the connection frees it
}

TEST(InternetConnection, AnActionOfAnotherConnectionIsFreedInsteadOfKept) {
    TnvInternetConnection connection;
    TnvInternetConnection other;
    int removed = 0;
    other.OnActionRemoved = [&](TnvInternetConnection&, TnvInternetAction&) { ++removed; };
    connection.KeepAction(
        std::make_unique<TnvInternetOpenAction>(&other, "nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
    // The removal is reported by the connection the action was made for, not by the one asked to
    // keep it.
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(other.ActionCount(), 0);
    EXPECT_EQ(connection.ActionCount(), 0);
    EXPECT_EQ(connection.TakeAction<TnvInternetOpenAction>(), nullptr);
}

TEST(InternetConnection, FailuresBecomeInternetErrorsAndAnActionNeedsAConnection) {
    TnvInternetConnection connection;
    TnvInternetOpenAction open(&connection, "nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    open.Fire(-1);
    // Nothing listens on port 1.
    TnvConnectAction connect(&connection, open.Handle(), "127.0.0.1", 1, "", "", INTERNET_SERVICE_HTTP, 0);
    // Does not fail although the port is closed: in this chain the error first appears in the
    // send.
    connect.Fire(5000);
    TnvHttpOpenRequestAction request(&connection, open.Handle(), connect.Handle(), "GET", "/", "", "", {}, 0);
    request.Fire(5000);
    TnvHttpSendRequestAction send(&connection, open.Handle(), request.Handle(), "", nullptr, 0);
    // With true as second argument a failure gives false and leaves its code and text in the
    // action; without it, as below, the same failure is thrown. The second call also shows that a
    // failed action can be fired again.
    EXPECT_FALSE(send.Fire(5000, true));
    EXPECT_EQ(send.ErrorCode(), ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_EQ(send.ErrorText(), GetInternetErrorText(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_THROW(send.Fire(5000), EnvInternetError);

    // Construction without a connection is accepted; the missing connection is detected when the
    // action is fired.
    TnvInternetOpenAction orphan(nullptr, "nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    EXPECT_THROW(orphan.Fire(-1), EAssertionFailed);
}

}  // namespace
}  // namespace nv
