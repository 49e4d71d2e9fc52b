// A test device process: reads one command per line on standard input, works through the cloud
// framework of the device root it runs on (NERITH_ROOT) and prints one line per result.
//
//   save <zone> <record> <value>   user <account>?   fetch <zone> <record> [shared <owner>]
//   sync private|shared            share <zone> <user record>   accept <url> <token>
//   subscribe private|shared       listen            watch-account   user   quit
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "cirrak/CRContainer.h"
#include "cirrak/CRDatabase.h"
#include "cirrak/CRError.h"
#include "cirrak/CRNotification.h"
#include "cirrak/CRShare.h"
#include "cirrak/operations/CRAcceptSharesOperation.h"
#include "cirrak/operations/CRFetchDatabaseChangesOperation.h"
#include "cirrak/operations/CRFetchRecordZoneChangesOperation.h"
#include "cirrak/operations/CRFetchShareMetadataOperation.h"
#include "cirrak/operations/CRModifySubscriptionsOperation.h"
#include "fundra/FKNotificationCenter.h"
#include "korvanepushservice/KPNConnection.h"
#include "system/Dispatch.h"

namespace {

// Callbacks print from other threads than the command loop, so a line is written under this lock
// and cannot mix with another.
std::mutex outputMutex;
void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fputs((line + "\n").c_str(), stdout);
    // Output to a pipe is buffered in blocks; without the flush, a program waiting for this line
    // would not see it in time.
    std::fflush(stdout);
}

std::string code(const FKErrorPtr& e) {
    return e ? "error " + std::to_string(e->code()) : "ok";
}

// Waits for a callback's completion.
template <class F>
void await(F start) {
    // The semaphore starts at zero, so the wait blocks until the callback signals it. A signal
    // that comes before the wait is counted, so a callback that runs at once is not lost.
    auto done = dispatch_semaphore_create(0);
    // The callback holds its own handle to the semaphore, as it is captured by value.
    start([done] { dispatch_semaphore_signal(done); });
    // The wait ends after 30 seconds even without a signal, so a call that does not answer cannot
    // stop the command loop for good.
    dispatch_semaphore_wait(
        done, dispatch_time(DISPATCH_TIME_NOW, 30 * static_cast<int64_t>(NSEC_PER_SEC)));
}

class Listener final : public KPNConnectionDelegate {
  public:
    // Data arriving through this overload is not part of the output.
    void connection(KPNConnection&, const FKData&) override {}
    void connection(KPNConnection&, bool connected) override {
        say(connected ? "connected" : "disconnected");
    }
    void connection(KPNConnection&, const KPNIncomingMessagePtr& message) override {
        auto n = CRNotification::notificationFromRemoteNotificationDictionary(message->userInfo());
        // The cast gives null both for a message that did not parse and for a notification of
        // another kind, so either one prints "push unparsed".
        auto db = std::dynamic_pointer_cast<const CRDatabaseNotification>(n);
        say(db ? "push " + std::to_string(db->databaseScope()) : "push unparsed");
    }
};

}  // namespace

int main() {
    auto container = CRContainer::containerWithIdentifier("com.korvane.test-container");
    // Keys look like "db:private" and "zone:<owner>/<zone>". The map lives in memory, so a new
    // process starts its syncs without tokens.
    std::map<std::string, CRServerChangeTokenPtr> tokens;  // database and zone tokens
    std::shared_ptr<Listener> listener;
    KPNConnectionPtr connection;
    FKNotificationObserverPtr observer;
    std::string line;
    // End of input leaves the loop just as quit does, so both reach the shutdown below. Commands
    // run one after another, each waiting for its calls.
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit") break;
        if (command == "save") {
            // Fields are split at white space: "save z r hello world" stores "hello".
            std::string zone, record, value;
            in >> zone >> record >> value;
            auto db = container->privateCloudDatabase();
            // The zone has to exist before a record can go into it, so it is saved first on every
            // save. Its result is not printed; the "saved" line tells the outcome of the record
            // alone.
            await([&](auto done) {
                db->saveRecordZone(CRRecordZone::initWithZoneName(zone),
                                   [done](CRRecordZonePtr, FKErrorPtr) { done(); });
            });
            auto r = std::make_shared<CRRecord>(
                "Item", CRRecordID(record, CRRecordZoneID(zone, CRCurrentUserDefaultName)));
            // Stored among the encrypted values, which is where fetch and sync read it back.
            r->encryptedValues().setObject("value", FKValue(value));
            await([&](auto done) {
                db->saveRecord(r, [done](CRRecordPtr, FKErrorPtr e) {
                    say("saved " + code(e));
                    done();
                });
            });
        } else if (command == "fetch") {
            std::string zone, record, where, owner;
            in >> zone >> record >> where >> owner;
            // Without the word "shared" the owner is ignored and the zone is the current user's
            // own. "fetch z r shared u1" looks in the shared database for zone z owned by u1.
            bool shared = where == "shared";
            auto db = shared ? container->sharedCloudDatabase() : container->privateCloudDatabase();
            CRRecordID id(
                record,
                CRRecordZoneID(zone, shared ? owner : std::string(CRCurrentUserDefaultName)));
            await([&](auto done) {
                db->fetchRecordWithID(id, [done](CRRecordPtr r, FKErrorPtr e) {
                    say(r ? "value " + r->encryptedValues().objectForKey("value").description()
                          : code(e));
                    done();
                });
            });
        } else if (command == "sync") {
            // Works in two steps: the database tells which zones changed since its token, then
            // those zones are asked for their records since their own tokens.
            std::string which;
            in >> which;
            bool shared = which == "shared";
            auto db = shared ? container->sharedCloudDatabase() : container->privateCloudDatabase();
            std::vector<CRRecordZoneID> zones;
            // On the first sync the lookup adds a null entry, so the operation starts without a
            // token.
            auto op = std::make_shared<CRFetchDatabaseChangesOperation>(tokens["db:" + which]);
            // The block fills the local list while await() holds this thread; the list is read
            // after the completion block has signalled.
            op->setRecordZoneWithIDChangedBlock(
                [&](const CRRecordZoneID& z) { zones.push_back(z); });
            await([&](auto done) {
                op->setFetchDatabaseChangesCompletionBlock(
                    [&, done](CRServerChangeTokenPtr t, bool, FKErrorPtr e) {
                        // On an error the old token stays, so the next sync asks again from the
                        // same point.
                        if (e)
                            say("sync " + code(e));
                        else
                            tokens["db:" + which] = t;
                        done();
                    });
                db->addOperation(op);
            });
            std::map<CRRecordZoneID, CRFetchRecordZoneChangesConfigurationPtr> configurations;
            for (auto& z : zones) {
                auto c = std::make_shared<CRFetchRecordZoneChangesConfiguration>();
                c->setPreviousServerChangeToken(
                    tokens["zone:" + z.ownerName() + "/" + z.zoneName()]);
                configurations[z] = c;
            }
            // Added even when no zone changed, as the "synced" line comes from this operation's
            // completion block.
            auto zop = std::make_shared<CRFetchRecordZoneChangesOperation>(zones, configurations);
            zop->setRecordWasChangedBlock([](const CRRecordID& id, CRRecordPtr r, FKErrorPtr) {
                // Records of other types, such as the share record of a zone, are left out, and so
                // is a change that came without a record.
                if (r && r->recordType() == "Item")
                    say("changed " + id.zoneID().zoneName() + "/" + id.recordName() + "=" +
                        r->encryptedValues().objectForKey("value").description());
            });
            zop->setRecordWithIDWasDeletedBlock([](const CRRecordID& id, const std::string&) {
                // Names the zone and record, unlike the delete command, whose line is "deleted ok"
                // or "deleted error" with a code.
                say("deleted " + id.zoneID().zoneName() + "/" + id.recordName());
            });
            zop->setRecordZoneFetchCompletionBlock([&](const CRRecordZoneID& z,
                                                       CRServerChangeTokenPtr t, const FKData&,
                                                       bool, FKErrorPtr e) {
                // The owner is part of the key because zones of two owners may have the same name:
                // "zone:a/Notes" and "zone:b/Notes" keep separate tokens. A failed zone keeps its
                // earlier token.
                if (!e) tokens["zone:" + z.ownerName() + "/" + z.zoneName()] = t;
            });
            await([&](auto done) {
                zop->setFetchRecordZoneChangesCompletionBlock([done](FKErrorPtr e) {
                    say("synced " + code(e));
                    done();
                });
                db->addOperation(zop);
            });
        } else if (command == "delete") {
            std::string zone, record;
            in >> zone >> record;
            await([&](auto done) {
                container->privateCloudDatabase()->deleteRecordWithID(
                    CRRecordID(record, CRRecordZoneID(zone, CRCurrentUserDefaultName)),
                    [done](std::shared_ptr<CRRecordID>, FKErrorPtr e) {
                        say("deleted " + code(e));
                        done();
                    });
            });
        } else if (command == "share") {
            std::string zone, user;
            in >> zone >> user;
            // The share covers the whole zone, so no record is named.
            auto share =
                CRShare::initWithRecordZoneID(CRRecordZoneID(zone, CRCurrentUserDefaultName));
            auto p = CRShareParticipant::participantWithUserRecordName(user);
            // The permission is set before the save, so the share is sent with the participant
            // already able to write.
            p->setPermission(CRShareParticipantPermissionReadWrite);
            share->addParticipant(p);
            await([&](auto done) {
                container->privateCloudDatabase()->saveRecord(
                    share, [done, user](CRRecordPtr r, FKErrorPtr e) {
                        auto s = std::dynamic_pointer_cast<CRShare>(r);
                        std::string token;
                        // The token is taken from the share that came back, by matching the user's
                        // record name, not from the participant made above. It stays empty if the
                        // user is not among the participants.
                        if (s)
                            for (auto& part : s->participants())
                                if (part->userRecordName() == user) token = part->invitationToken();
                        // The URL and token are printed in the order the accept command reads
                        // them, so another device can be given them as they are.
                        say(s ? "shared " + s->URL() + " " + token : "shared " + code(e));
                        done();
                    });
            });
        } else if (command == "accept") {
            std::string url, token;
            in >> url >> token;
            // Stays null unless the fetch delivers metadata, and that decides below whether there
            // is anything to accept.
            CRShareMetadataPtr metadata;
            auto op =
                std::make_shared<CRFetchShareMetadataOperation>(std::vector<std::string>{url});
            // Tokens are looked up by share URL, so the key must be the same string as the one in
            // the operation's list.
            op->setShareInvitationTokensByShareURL({{url, token}});
            op->setPerShareMetadataBlock(
                [&](const std::string&, CRShareMetadataPtr m, FKErrorPtr) { metadata = m; });
            await([&](auto done) {
                // The error is dropped here because missing metadata already shows the failure.
                op->setFetchShareMetadataCompletionBlock([done](FKErrorPtr) { done(); });
                container->addOperation(op);
            });
            if (!metadata) {
                say("accept failed");
                continue;
            }
            auto accept = std::make_shared<CRAcceptSharesOperation>(
                std::vector<CRShareMetadataPtr>{metadata});
            await([&](auto done) {
                accept->setPerShareCompletionBlock(
                    [](CRShareMetadataPtr m, CRSharePtr s, FKErrorPtr e) {
                        // The metadata is read just when a share came back; otherwise the error
                        // code is printed.
                        say(s ? "accepted " + m->zoneID.zoneName() + " " + m->zoneID.ownerName()
                              : "accept " + code(e));
                    });
                accept->setAcceptSharesCompletionBlock([done](FKErrorPtr) { done(); });
                container->addOperation(accept);
            });
        } else if (command == "subscribe") {
            std::string which;
            in >> which;
            auto db = which == "shared" ? container->sharedCloudDatabase()
                                        : container->privateCloudDatabase();
            // The ID depends on the word alone, such as "test.private", so subscribing again names
            // the same subscription.
            auto sub = CRDatabaseSubscription::initWithSubscriptionID("test." + which);
            auto info = std::make_shared<CRNotificationInfo>();
            info->setShouldSendContentAvailable(true);
            sub->setNotificationInfo(info);
            await([&](auto done) {
                db->saveSubscription(sub, [done](CRSubscriptionPtr, FKErrorPtr e) {
                    say("subscribed " + code(e));
                    done();
                });
            });
        } else if (command == "listen") {
            listener = std::make_shared<Listener>();
            auto queue = dispatch_queue_create("cirrak.device.push", DISPATCH_QUEUE_SERIAL);
            connection =
                KPNConnection::initWithEnvironmentName(KPNEnvironmentProduction, "port", queue);
            // The delegate is set before the topic is enabled, so a message for the topic already
            // finds its listener.
            connection->setDelegate(listener);
            connection->_setEnabledTopics({std::string(CRPushTopicPrefix) + "cirrak_device"});
        } else if (command == "watch-account") {
            // The observer is kept in a variable of main(), so it outlives this command.
            observer = FKNotificationCenter::defaultCenter()->addObserverForName(
                CRAccountChangedNotification,
                [](const FKNotification&) { say("account-changed"); });
            // Printed after the observer is in place: a driver that waits for this line before
            // changing the account knows that someone is listening.
            say("watching");
        } else if (command == "user") {
            await([&](auto done) {
                container->fetchUserRecordIDWithCompletionHandler(
                    [done](std::shared_ptr<CRRecordID> id, FKErrorPtr e) {
                        say(id ? "user " + id->recordName() : "user " + code(e));
                        done();
                    });
            });
        } else {
            say("unknown " + command);
        }
    }
    // Null unless listen was used. The connection is shut down before main() returns and its
    // locals, the listener among them, are destroyed.
    if (connection) connection->shutdown();
    return 0;
}
