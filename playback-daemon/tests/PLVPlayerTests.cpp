// The player: its remote-command table, the preroll state machine and the content manager's
// replacement and update, against a fake cloud extension on 127.0.0.1.
#include "audisa/AudisaTesting.h"
#include "plavorainterfacekit/PLVPlaybackQueueContext.h"
#include "support/PlaybackTestSupport.h"
#include "vaxtra/VXVaxtraCommands.h"

using namespace plvtest;

namespace {

// Adds two ways to drive the player: load() puts a queue in place directly, and command() sends a
// remote command. Tests that need the set-up itself call the player's play method and talk to the
// fake service.
class PlayerTest : public PlayerPlaybackTest {
  public:
    // Loads a queue (a segment's JSON) as a set-up would, without a request.
    void load(const std::string& segmentJSON, std::shared_ptr<PLVPlayerPointer> p = nullptr) {
        // The parser's message is kept so that a mistyped segment in a test explains itself in the
        // failure output.
        std::string error;
        auto segment = PLVQueueSegmentFromText(segmentJSON, &error);
        // ASSERT_TRUE requires a function returning void and leaves only load() when it fails, so
        // the test that called it carries on without a queue.
        ASSERT_TRUE(segment) << error;
        auto configuration = PLVCloudExtensionConfiguration::initWithDictionary(
            FKDictionary{{"queueEndpoint", FKValue("/v1/queue")}},
            *PLVURL::parse(service_.configurationURL()), nullptr, std::nullopt);
        auto session = PLVCloudExtensionSession::initWithConfiguration(configuration, {});
        // The segment is passed in ready-made, which is why no queue request is needed. Without a
        // pointer from the caller the session is "S-loaded".
        player_->configureQMPlayerSession(session, segment, FKDictionary{}, nullptr,
                                          p ? p : pointer("S-loaded"));
    }

    // Null as long as no content manager exists, which is the normal state before a set-up.
    // Callers that cannot be sure of one have to check.
    std::shared_ptr<PLVQueueController> queue() const {
        auto cm = player_->contentManager();
        return cm ? cm->queueController() : nullptr;
    }

    // Goes in through the handler callback that remote commands use, so the status is the one a
    // sender would get. In the table below 0 is success, 100 is play or toggle without a queue,
    // and 200 is a refused or unusable command.
    int64_t command(uint32_t number, FKDictionary options = {}) {
        return player_->commandHandler(*player_->commandHandler(), number, options);
    }

    // A set-playback-queue command's options for a context.
    static FKDictionary queueOptions(const std::shared_ptr<PLVPlayerPointer>& p) {
        // The context travels as serialized data inside the options. The activity text "play jazz"
        // serves as a marker that can be found again in the body of the queue request.
        PLVPlaybackQueueContext context;
        context.playerPointer = p;
        context.userActivityDictionary = FKDictionary{{"activity", FKValue("play jazz")}};
        return FKDictionary{
            {kVXVaxtraOptionCustomPlaybackQueue, FKValue(*PLVPlaybackQueueContextToData(context))}};
    }

    // A snapshot of the moment, and false when there is no queue. After an asynchronous set-up it
    // has to be polled with eventually().
    bool playing() const {
        auto q = queue();
        return q && q->playState() == PLVQueuePlayState::Playing;
    }
};

// Two items, so that "next" can move from index 0 to 1. The first one allows fast-forward but not
// rewind, which makes this queue the refused case for the rewind commands.
constexpr const char* kFastForwardable =
    R"({"items": [{"identifier": "t1", "supportsFastForward": true}, {"identifier": "t2"}]})";
// The mirror image: rewind without fast-forward, and a single item, so that "next" is already at
// the end and answers 200.
constexpr const char* kRewindable = R"({"items": [{"identifier": "t1", "supportsRewind": true}]})";

}  // namespace

// Runs the command table row by row: a new player, an optional queue, one command, then its
// status, its log line and whatever extra effect the row checks.
TEST_F(PlayerTest, RemoteCommandsAnswerTheirStatuses) {
    struct Case {
        const char* what;
        uint32_t number;
        FKDictionary options;
        const char* segment;  // nullptr: no queue loaded
        int64_t status;
        // Runs after the status has been compared and receives the fixture, so that it can look
        // into the queue and the log left by that row's command.
        std::function<void(PlayerTest&)> check;
    };
    // For rows where the status and the common log line say enough.
    auto none = [](PlayerTest&) {};
    const std::vector<Case> cases = {
        {"play without queue",
         0,
         {},
         nullptr,
         100,
         [](PlayerTest& t) {
             // A play command that cannot play must not leave the process transaction open. The
             // loop sets it inactive before each row, so an active one here would come from this
             // command.
             EXPECT_FALSE(PLVProcessTransaction::sharedTransaction()->isActive());
             EXPECT_TRUE(t.log_.contains("QueueController is Nil, failed to play content"));
         }},
        {"play",
         0,
         {},
         kFastForwardable,
         0,
         [](PlayerTest& t) {
             EXPECT_TRUE(t.playing());
             // Playing and holding the transaction go together: a successful play command has done
             // both by the time it returns.
             EXPECT_TRUE(PLVProcessTransaction::sharedTransaction()->isActive());
             EXPECT_TRUE(t.log_.contains("Starting playback with something in the queue"));
         }},
        {"pause without queue", 1, {}, nullptr, 0, none},
        {"stop", 3, {}, kFastForwardable, 0, [](PlayerTest& t) { EXPECT_FALSE(t.playing()); }},
        {"toggle without queue", 2, {}, nullptr, 100, none},
        {"toggle", 2, {}, kFastForwardable, 0, [](PlayerTest& t) { EXPECT_TRUE(t.playing()); }},
        {"next",
         4,
         {},
         kFastForwardable,
         0,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->currentIndex(), 1u); }},
        {"next without executor", 4, {}, nullptr, 0, none},
        {"next at the end", 4, {}, kRewindable, 200, none},
        {"previous without executor", 5, {}, nullptr, 0, none},
        {"previous", 5, {}, kFastForwardable, 0, none},
        {"begin fast-forward",
         8,
         {},
         kFastForwardable,
         0,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->rewindFastForwardMode(), 2); }},
        {"end fast-forward",
         9,
         {},
         kFastForwardable,
         0,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->rewindFastForwardMode(), 3); }},
        {"fast-forward refused",
         8,
         {},
         kRewindable,
         200,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->rewindFastForwardMode(), -1); }},
        {"begin rewind",
         10,
         {},
         kRewindable,
         0,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->rewindFastForwardMode(), 0); }},
        {"end rewind",
         11,
         {},
         kRewindable,
         0,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->rewindFastForwardMode(), 1); }},
        {"rewind refused",
         10,
         {},
         kFastForwardable,
         200,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->rewindFastForwardMode(), -1); }},
        {"rewind without queue", 11, {}, nullptr, 200, none},
        {"skip forward",
         17,
         {{kVXVaxtraOptionSkipInterval, FKValue(30.0)}},
         kFastForwardable,
         0,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->playbackPosition(), 30.0); }},
        {"skip without executor", 18, {}, nullptr, 0, none},
        {"seek",
         24,
         {{kVXVaxtraOptionPlaybackPosition, FKValue(12.5)}},
         kFastForwardable,
         0,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->playbackPosition(), 12.5); }},
        {"seek to nowhere",
         24,
         {{kVXVaxtraOptionPlaybackPosition, FKValue("x")}},
         kFastForwardable,
         200,
         none},
        {"rate",
         19,
         {{kVXVaxtraOptionPlaybackRate, FKValue(2.0)}},
         kFastForwardable,
         0,
         [](PlayerTest& t) { EXPECT_EQ(t.queue()->playbackRate(), 2.0f); }},
        {"rate without queue", 19, {{kVXVaxtraOptionPlaybackRate, FKValue(2.0)}}, nullptr, 0, none},
        {"like",
         21,
         {{kVXVaxtraOptionIsNegative, FKValue(false)}},
         kFastForwardable,
         0,
         [](PlayerTest& t) {
             // The option tells whether the feedback is withdrawn, so it is the reverse of what
             // gets logged: IsNegative false records "like" and logs YES.
             EXPECT_EQ(t.queue()->feedback(), std::vector<std::string>{"like"});
             EXPECT_TRUE(t.log_.contains("Informing 3P server user liked track: YES"));
         }},
        {"dislike withdrawn",
         22,
         {{kVXVaxtraOptionIsNegative, FKValue(true)}},
         kFastForwardable,
         0,
         [](PlayerTest& t) {
             // With IsNegative true the same kind of command takes the feedback back: the queue
             // records "undislike" and the log says NO.
             EXPECT_EQ(t.queue()->feedback(), std::vector<std::string>{"undislike"});
             EXPECT_TRUE(t.log_.contains("Informing 3P server user disliked track: NO"));
         }},
        {"bookmark",
         23,
         {},
         kFastForwardable,
         0,
         [](PlayerTest& t) {
             // This row passes no options at all, and a missing IsNegative counts as false, hence
             // YES.
             EXPECT_TRUE(t.log_.contains("Informing 3P server user bookmarked track : YES"));
         }},
        {"like without queue", 21, {}, nullptr, 0, none},
        {"repeat mode",
         25,
         {{kVXVaxtraOptionRepeatMode, FKValue(2)}},
         nullptr,
         0,
         [](PlayerTest& t) {
             // No queue is loaded in this row or in the shuffle row, and both still answer 0: a
             // change of mode is reported without needing a queue.
             EXPECT_TRUE(
                 t.log_.contains("Informing 3P server about the change in repeat mode : 2"));
         }},
        {"shuffle mode",
         26,
         {{kVXVaxtraOptionShuffleMode, FKValue(1)}},
         nullptr,
         0,
         [](PlayerTest& t) {
             EXPECT_TRUE(
                 t.log_.contains("Informing 3P server about the change in Shuffle mode : 1"));
         }},
        {"unsupported 7",
         7,
         {},
         kFastForwardable,
         200,
         [](PlayerTest& t) {
             // A queue is loaded here, so the 200 is due to the command number and not to the lack
             // of something to play.
             EXPECT_TRUE(t.log_.containsFragment("Received unsupported command ("));
         }},
        {"unsupported 20", 20, {}, nullptr, 200, none},
        {"unsupported 123", 123, {}, nullptr, 200, none},
        {"queue without data",
         122,
         {},
         nullptr,
         200,
         [](PlayerTest& t) {
             // Options without queue data are refused with 200, the same status as data that
             // cannot be decoded, which is the row after this one.
             EXPECT_TRUE(
                 t.log_.containsFragment("Error retrieving customPlaybackQueueData from options"));
         }},
        {"queue of garbage",
         122,
         {{kVXVaxtraOptionCustomPlaybackQueue, FKValue(FKData{1, 2, 3})}},
         nullptr,
         200,
         none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new player for each row keeps the queue, position, rate and feedback of one command
        // from affecting the next. The delegate is shared and has to be attached again.
        player_ = PLVPlayer::initWithPlayerPath(VXPlayerPath::pathForRoute("R1"),
                                                VDAudioSession::auxiliarySession());
        player_->setDelegate(delegate_);
        // The transaction belongs to the process and not to the player, so replacing the player
        // does not reset it.
        PLVProcessTransaction::sharedTransaction()->setActive(false);
        // Clearing has to come before the command, or a message left by an earlier row could
        // satisfy this row's check.
        log_.clear();
        if (c.segment) load(c.segment);
        EXPECT_EQ(command(c.number, c.options), c.status);
        // The received command is logged for every row, including those that are then refused as
        // unsupported.
        EXPECT_TRUE(log_.containsFragment("Received VX command " +
                                          VXVaxtraCopyCommandDescription(c.number)));
        c.check(*this);
    }
}

TEST_F(PlayerTest, PlayOnAnEmptyQueueAsksAgainWithTheLastContext) {
    // An empty item list is not the same as no queue: the player has a queue controller and a
    // pointer, and that pointer supplies the context for asking again.
    load(R"({"items": []})", pointer("S-empty"));
    // The status is already 0 although there is nothing to play yet. Playback follows once the new
    // segment is there, so it is polled for below.
    EXPECT_EQ(command(0), 0);
    EXPECT_TRUE(log_.contains(
        "Starting on an empty queue but active NowPlaying session. Fetching new queue segment "
        "using last session info."));
    ASSERT_TRUE(service_.waitForRequests("/v1/queue", 1));
    EXPECT_TRUE(eventually([&] { return playing(); }));
}

TEST_F(PlayerTest, ASetPlaybackQueueCommandSetsUpAndPlays) {
    // The status says that the command was accepted, not that the queue has arrived.
    EXPECT_EQ(command(122, queueOptions(pointer("S1"))), 0);
    EXPECT_TRUE(eventually([&] { return playing(); }));
    auto requests = service_.requestsTo("/v1/queue");
    // One command leads to exactly one queue request. It is an assertion because requests[0] is
    // read next.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, "Bearer first");
    EXPECT_NE(requests[0].body.find("play jazz"), std::string::npos);
    // The queue data is logged by its length only: its header never reaches the log.
    for (const auto& line : log_.messages())
        EXPECT_EQ(line.find("Bearer first"), std::string::npos);
    EXPECT_TRUE(log_.containsFragment("Received RemoteCommandSetPlaybackQueue with Options..{"));
    EXPECT_EQ(player_->playerPointer()->sessionIdentifier, "S1");
}

TEST_F(PlayerTest, AConfigurationURLIsNeeded) {
    auto p = pointer("S1");
    // First case: the URL is missing altogether. The second case below has one, but with a scheme
    // that is not accepted, and each leaves its own message.
    p->cachedEndpointConfigurationURL.reset();
    player_->_playMediaForUserActivityDictionary({}, p);
    EXPECT_TRUE(log_.contains("No cachedConfigurationURL, cannot play"));
    p->cachedEndpointConfigurationURL = "ftp://127.0.0.1/config";
    player_->_playMediaForUserActivityDictionary({}, p);
    EXPECT_TRUE(log_.containsFragment("Cannot parse cached configuration URL string"));
    // A call that gives up early must not leave the player marked as prerolling, or later calls
    // would wait for a preroll that does not exist.
    EXPECT_FALSE(player_->isPrerollingContent());
    // An empty journal shows that both calls gave up before anything was sent to the service.
    EXPECT_TRUE(service_.journal().empty());
}

TEST_F(PlayerTest, AFinalCallDuringItsPrerollStartsPlaybackOnceThePrerollCompletes) {
    // The answer is held back until release(), which guarantees that the final call falls into the
    // running preroll and does not race with it.
    service_.holdQueue();
    // The second argument of pointer() chooses the kind of call: true is a preroll, which only
    // prepares, and false is the final call, which asks for playback.
    player_->_playMediaForUserActivityDictionary({}, pointer("S1", true));
    ASSERT_TRUE(service_.waitForRequests("/v1/queue", 1));
    EXPECT_TRUE(player_->isPrerollingContent());

    player_->_playMediaForUserActivityDictionary({}, pointer("S1", false));
    EXPECT_TRUE(log_.containsFragment("still waiting on preroll for session"));
    // The state in between: the final call has ended the prerolling flag but keeps the preroll
    // pointer, by which the completion can later tell that playback is due.
    EXPECT_TRUE(player_->prerollPointer());
    EXPECT_FALSE(player_->isPrerollingContent());
    EXPECT_FALSE(playing());

    service_.release();
    EXPECT_TRUE(eventually([&] { return playing(); }));
    EXPECT_TRUE(eventually([&] {
        return log_.containsFragment("preroll completed after final call, start playback");
    }));
    // The final call takes over the request that is already under way, so the service sees a
    // single one.
    EXPECT_EQ(service_.requestsTo("/v1/queue").size(), 1u) << "a second set-up was made";
    // The pointer has done its work once playback starts. If it stayed, a later call could be
    // taken for one that belongs to this preroll.
    EXPECT_FALSE(player_->prerollPointer());
    EXPECT_TRUE(PLVProcessTransaction::sharedTransaction()->isActive());
}

// Runs the same preroll and final call twice. The only difference is an idle reason set on the
// queue in between.
TEST_F(PlayerTest, AFinalCallAfterThePrerollStartsAtOnceUnlessTheQueueWentIdle) {
    for (bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "idle" : "ready");
        player_ = PLVPlayer::initWithPlayerPath(VXPlayerPath::pathForRoute("R1"),
                                                VDAudioSession::auxiliarySession());
        player_->setDelegate(delegate_);
        log_.clear();
        player_->_playMediaForUserActivityDictionary({}, pointer("S1", true));
        // Both conditions are needed: a failed preroll clears the flag as well, but leaves no
        // queue.
        ASSERT_TRUE(eventually([&] { return !player_->isPrerollingContent() && queue(); }));
        EXPECT_FALSE(playing()) << "a preroll alone started playback";
        // Set by hand to stand for a queue that broke down between the preroll and the final call.
        if (idle) queue()->setIdleReason(PLVPlaybackQueueControllerIdleReasonError);
        player_->_playMediaForUserActivityDictionary({}, pointer("S1", false));
        if (idle) {
            // A prerolled queue that has gone idle is not started; its reason, here "Error", is
            // named in the log.
            EXPECT_FALSE(playing());
            EXPECT_TRUE(
                log_.containsFragment("discovered the queue controller idled due to: Error"));
        } else {
            // Checked without polling: the queue is ready, so the final call itself starts
            // playback before it returns.
            EXPECT_TRUE(playing());
            EXPECT_TRUE(log_.containsFragment("start playback from prerolled state"));
        }
    }
}

TEST_F(PlayerTest, AFinalCallOfAnotherSessionDropsTheRunningPreroll) {
    service_.holdQueue();
    player_->_playMediaForUserActivityDictionary({}, pointer("S1", true));
    // Waiting for the first request makes sure that S1's preroll is really under way when S2
    // arrives.
    ASSERT_TRUE(service_.waitForRequests("/v1/queue", 1));
    // The other session's set-up holds the state lock while it waits for its queue: it runs
    // on another thread.
    auto done = dispatch_semaphore_create(0);
    // The block works on its own copy of the shared pointer, so the player stays alive for as long
    // as the block needs it.
    auto player = player_;
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), [=, this] {
        player->_playMediaForUserActivityDictionary({}, pointer("S2", false));
        dispatch_semaphore_signal(done);
    });
    // Two requests: another session cannot use the first one's preroll and needs a set-up of its
    // own.
    ASSERT_TRUE(service_.waitForRequests("/v1/queue", 2));
    // The timeout of 20'000'000'000 nanoseconds is 20 seconds. A call that got stuck then fails
    // the test and does not hang it.
    ASSERT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 20'000'000'000)), 0);
    EXPECT_TRUE(log_.containsFragment("prerolled state invalidated before preroll could complete"));
    EXPECT_FALSE(player_->isPrerollingContent());
    service_.release();
    EXPECT_TRUE(eventually([&] { return playing(); }));
    // S1's answer still comes in after the release. The test waits for that completion first,
    // because only then does the absence checked below mean anything: the late completion ran and
    // did not start playback.
    EXPECT_TRUE(
        eventually([&] { return log_.containsFragment("preroll completion for session"); }));
    EXPECT_FALSE(log_.containsFragment("preroll completed after final call"));
    EXPECT_EQ(player_->playerPointer()->sessionIdentifier, "S2");
}

TEST_F(PlayerTest, ASecondPrerollRestartsAndWins) {
    service_.holdQueue();
    player_->_playMediaForUserActivityDictionary({}, pointer("S1", true));
    // Comes while the first answer is still held, so the player has to abandon a running preroll
    // and not one that has finished.
    player_->_playMediaForUserActivityDictionary({}, pointer("S2", true));
    EXPECT_TRUE(log_.containsFragment("restarting after attempting to preroll in the past"));
    service_.release();
    ASSERT_TRUE(eventually([&] { return !player_->isPrerollingContent() && queue(); }));
    // The first preroll's request had been sent as well. It is not withdrawn but loses its effect.
    ASSERT_TRUE(service_.waitForRequests("/v1/queue", 2));
    // The pointer is polled because the two answers are handled asynchronously. What counts is
    // that S2 is the one left in place.
    EXPECT_TRUE(eventually([&] {
        return player_->playerPointer() && player_->playerPointer()->sessionIdentifier == "S2";
    }));
}

TEST_F(PlayerTest, AFailedPrerollLeavesThePlayerIdle) {
    // An empty body with status 500 stands for a service that fails while it prepares the queue.
    service_.setSegment("", 500);
    player_->_playMediaForUserActivityDictionary({}, pointer("S1", true));
    // The flag has to fall on failure too, or the player would wait for this preroll for good.
    ASSERT_TRUE(eventually([&] { return !player_->isPrerollingContent(); }));
    EXPECT_TRUE(eventually(
        [&] { return log_.containsFragment("Received no queue segment, response error"); }));
    EXPECT_FALSE(player_->playerPointer()) << "a failed queue request keeps its pointer";
    // No content manager is left behind by the failure either, so there is nothing that a later
    // call could mistake for a prerolled queue.
    EXPECT_FALSE(player_->contentManager());
    // The same session's final call is then another context: a fresh set-up.
    service_.setSegment(R"({"items": [{"identifier": "t1"}]})");
    player_->_playMediaForUserActivityDictionary({}, pointer("S1", false));
    EXPECT_TRUE(eventually([&] { return playing(); }));
    // The failed request and the new one. A count of 1 would mean that the final call relied on
    // the failed preroll.
    EXPECT_EQ(service_.requestsTo("/v1/queue").size(), 2u);
}

TEST_F(PlayerTest, AnEmptySegmentKeepsTheOldContentManager) {
    load(kFastForwardable);
    // Held so that the check after the failed set-up can compare object identity.
    auto old = player_->contentManager();
    auto configuration = PLVCloudExtensionConfiguration::initWithDictionary(
        FKDictionary{{"queueEndpoint", FKValue("/v1/queue")}},
        *PLVURL::parse(service_.configurationURL()), nullptr, std::nullopt);
    auto session = PLVCloudExtensionSession::initWithConfiguration(configuration, {});
    // This form of the call is given no segment, so there is nothing from which to build a new
    // content manager.
    player_->configureQMPlayerSession(session, FKDictionary{}, std::nullopt, nullptr,
                                      pointer("S9"));
    // The rejected session has no content manager to own it, so the player closes it at once. The
    // old content manager and its queue stay usable.
    EXPECT_TRUE(session->closedWithForce());
    EXPECT_EQ(player_->contentManager(), old);
    EXPECT_TRUE(log_.contains("Empty or nil queueSegment"));
}

TEST_F(PlayerTest, TheSameServiceContextUpdatesTheContentManagerInPlace) {
    // First set-up through a request, so that the held pointer names the context.
    player_->_playMediaForUserActivityDictionary({}, pointer("S1", false));
    ASSERT_TRUE(eventually([&] { return playing(); }));
    auto first = player_->contentManager();
    // Only the session identifier differs from the first call. The service and the account are the
    // same, which is what makes it the same context.
    player_->_playMediaForUserActivityDictionary({}, pointer("S2", false));
    ASSERT_TRUE(eventually(
        [&] { return log_.contains("Existing ContentManager will use updated queue segment"); }));
    // The object is the same one while its session has changed to S2: the update swaps the session
    // and extends the queue without a new content manager.
    EXPECT_EQ(player_->contentManager(), first);
    EXPECT_EQ(first->session()->sessionIdentifier(), "S2");
    // Polled on its own, because the new items may reach the queue after the log line that was
    // waited for above.
    EXPECT_TRUE(eventually([&] { return queue()->contentItems().size() == 4u; }));

    // Another account is another context: the content manager is replaced, and the commands
    // disabled at the resignation come back with the new one.
    auto other = pointer("S3", false);
    // The account identifier is part of the context, so changing it alone is enough to force a
    // replacement.
    other->userAccountHomeUserID = "AAAAAAAA-0000-0000-0000-000000000009";
    player_->_playMediaForUserActivityDictionary({}, other);
    // The new content manager is in place before the old one resigns and the commands come
    // back: the hand-over is over once the commands are enabled again after the resignation.
    EXPECT_TRUE(eventually([&] {
        // The null check comes before the other conditions because the pointer differs from the
        // first one even when there is no content manager at all.
        return player_->contentManager() != first && player_->contentManager() &&
               log_.contains("didRequestNowPlayingPlayerResignation:") &&
               player_->commandHandler()->nonEssentialCommandsEnabled() &&
               !player_->shouldRecoverCommands();
    }));
    // The local pointer keeps the old content manager alive, so its session can be examined after
    // the replacement. It must be closed and not left open beside the new one.
    EXPECT_TRUE(first->session()->isClosed());
    EXPECT_TRUE(player_->commandHandler()->nonEssentialCommandsEnabled());
    EXPECT_FALSE(player_->shouldRecoverCommands());
}

TEST_F(PlayerTest, NowPlayingChangesReachTheDelegate) {
    load(kFastForwardable);
    EXPECT_EQ(command(0), 0);
    ASSERT_TRUE(player_->isNowPlayingApp());
    // The route is the same, R1, but the client is another app. Being the now playing app
    // therefore depends on the client in the path and not on the route alone.
    PLVSNNowPlayingInfoManager::setNowPlayingInfo(VXPlayerPath("R1", "com.other.app", "main"),
                                                  "com.other.app");
    EXPECT_FALSE(player_->isNowPlayingApp());
    // The delegate's mutex guards the list it records, since notifications may come in on another
    // thread.
    std::lock_guard<std::mutex> lock(delegate_->mu);
    // Comparing the whole list also rules out repeated notifications: one change to true at the
    // start of playback, one to false when the other app takes over.
    EXPECT_EQ(delegate_->nowPlayingChanges, (std::vector<bool>{true, false}));
}

TEST_F(PlayerTest, TheStartOfPlaybackEndsTheRequestsAnalyticsSession) {
    auto session = std::make_shared<PLVLoggingSession>("Playback.Handle", FKDictionary{});
    // The player gets the analytics session from its delegate, so it has to be in place before the
    // play call.
    delegate_->loggingSession = session;
    player_->_playMediaForUserActivityDictionary({}, pointer("S1", false));
    ASSERT_TRUE(eventually([&] { return playing(); }));
    // The session ends as a consequence of playback starting, possibly a little later, hence the
    // second wait.
    EXPECT_TRUE(eventually([&] { return session->sessionEnded(); }));
    // Once ended, the session is let go, so that later playback is not added to a request that is
    // over.
    EXPECT_FALSE(player_->loggingSession());
}

TEST_F(PlayerTest, TheAudioSessionTakesThePlaybackCategory) {
    auto audio = VDAudioSession::auxiliarySession();
    player_->updateAudioSession(audio);
    EXPECT_EQ(audio->category(), VDAudioSessionCategoryPlayback);
    auto refusing = VDAudioSession::auxiliarySession();
    // Makes this audio session refuse its category, which brings the error path within reach
    // without real audio hardware.
    AudisaTestingSetCategoryFailure(refusing, true);
    player_->updateAudioSession(refusing);
    EXPECT_TRUE(log_.containsFragment("Failed to set AudioSessionCategory, "));
    // The failure is only logged. The player still adopts the audio session, so it does not keep
    // pointing at the previous one.
    EXPECT_EQ(player_->currentAudioSession(), refusing);
}
