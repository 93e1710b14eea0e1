// The parts of a receiver that need no network.

#include "runtime/BackgroundThreads.h"
#include "runtime/Backoff.h"
#include "runtime/HandleRegistry.h"
#include "runtime/Log.h"
#include "runtime/SenderClock.h"
#include "runtime/Target.h"
#include "runtime/TransportMemory.h"
#include "runtime/Wakeup.h"
#include "sdk/Timecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace qivo::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// --- SenderClock

constexpr std::int64_t kUnixInNtp = 2'208'988'800;

/// Seconds and milliseconds of NTP, as the jitter buffer tells them.
GstClockTime ntp(std::int64_t unixSeconds, std::int64_t milliseconds = 0) {
    return static_cast<GstClockTime>((unixSeconds + kUnixInNtp) * 1000 + milliseconds) * GST_MSECOND;
}

constexpr std::int64_t kSomeSecond = 1'795'230'000;
constexpr std::int64_t kUnitsPerMs = 10'000;

/// What the clock says about a moment of the stream, in milliseconds since kSomeSecond.
double sender(const SenderClock& clock, std::int64_t streamMs) {
    const auto time = clock.at(static_cast<GstClockTime>(streamMs) * GST_MSECOND);
    return time ? static_cast<double>(*time - kSomeSecond * 1000 * kUnitsPerMs) / kUnitsPerMs : -1.0;
}

TEST(SenderClock, KnowsNothingBeforeTheFirstReport) {
    SenderClock clock;
    EXPECT_EQ(clock.at(GST_SECOND), std::nullopt);
    clock.note(GST_CLOCK_TIME_NONE, ntp(kSomeSecond));
    clock.note(GST_SECOND, GST_CLOCK_TIME_NONE);
    EXPECT_EQ(clock.at(GST_SECOND), std::nullopt);
    clock.note(GST_SECOND, ntp(kSomeSecond));
    EXPECT_EQ(sender(clock, 1000), 0.0);
    EXPECT_EQ(sender(clock, 1040), 40.0);
    EXPECT_EQ(sender(clock, 960), -40.0) << "what is still being decoded";
    EXPECT_EQ(clock.at(GST_CLOCK_TIME_NONE), std::nullopt);
}

TEST(SenderClock, ASenderWithoutTheDateHasNoClock) {
    for (const std::int64_t second : {-kUnixInNtp, std::int64_t{0}, std::int64_t{946'684'799}}) {
        SenderClock clock;
        clock.note(0, ntp(second));
        EXPECT_EQ(clock.at(0), std::nullopt) << second;
        if (second > 0) {
            EXPECT_EQ(clock.at(GST_SECOND), firstWallTimecode);
        }
    }
}

TEST(SenderClock, ReportsThatDifferALittleAreFollowedSlowlyAndTimeGoesOn) {
    for (const int difference : {30, -30}) {
        SenderClock clock;
        clock.note(0, ntp(kSomeSecond));
        double last = 0;
        for (int ms = 10; ms <= 1000; ms += 10) {
            clock.note(static_cast<GstClockTime>(ms) * GST_MSECOND, ntp(kSomeSecond, ms + difference));
            EXPECT_NEAR(sender(clock, ms) - last, 10, 10.0 / SenderClock::kSlowness + 0.001);
            last = sender(clock, ms);
        }
        EXPECT_NEAR(last, 1000 + difference, 0.001);
    }
}

TEST(SenderClock, AClockThatIsSetIsTakenAtOnce) {
    SenderClock clock;
    clock.note(0, ntp(kSomeSecond));
    clock.note(GST_SECOND, ntp(kSomeSecond + 1, 100));
    EXPECT_EQ(sender(clock, 1000), 1100.0);
    clock.note(2 * GST_SECOND, ntp(kSomeSecond - 3600));
    EXPECT_EQ(sender(clock, 2000), -3'600'000.0);
    clock.note(GST_SECOND, std::numeric_limits<GstClockTime>::max() - 1);
    EXPECT_EQ(sender(clock, 2000), -3'600'000.0) << "no NTP time";
}

// --- Backoff

TEST(Backoff, PausesDoubleToTheCapForEver) {
    Backoff backoff;
    Clock::time_point now{};
    for (const auto expected : {100ms, 200ms, 400ms, 800ms, 800ms, 800ms, 800ms}) {
        backoff.attemptBegan(now);
        EXPECT_EQ(backoff.attemptEnded(0ms) - now, expected);
        now += 10s;
    }
}

TEST(Backoff, PauseIsCountedFromTheBeginningOfTheAttempt) {
    Backoff backoff;
    backoff.attemptBegan(Clock::time_point(5s));
    EXPECT_EQ(backoff.attemptEnded(0ms), Clock::time_point(5s) + Backoff::kFirst);
}

TEST(Backoff, GoodConnectionResetsThePause) {
    Backoff backoff;
    for (int i = 0; i < 5; ++i) {
        backoff.attemptEnded(0ms);
    }
    EXPECT_EQ(backoff.attemptEnded(Backoff::kProof) - Clock::time_point{}, Backoff::kFirst);
}

TEST(Backoff, ConnectionThatEndsAtOnceDoesNotResetThePause) {
    Backoff backoff;
    backoff.attemptEnded(0ms);
    EXPECT_EQ(backoff.attemptEnded(Backoff::kProof - 1ms) - Clock::time_point{}, 200ms);
}

TEST(Backoff, NewsShortenThePauseButNotBelowTheFirst) {
    Backoff backoff;
    for (int i = 0; i < 5; ++i) {
        backoff.attemptEnded(0ms);
    }
    backoff.attemptBegan(Clock::time_point(7s));
    EXPECT_EQ(backoff.hurry(), Clock::time_point(7s) + Backoff::kFirst);
    EXPECT_EQ(backoff.attemptEnded(0ms), Clock::time_point(7s) + Backoff::kFirst);
}

// --- HandleRegistry

struct HandleType;
using Registry = HandleRegistry<HandleType*, int, 0xF1520001>;
using Foreign = HandleRegistry<HandleType*, int, 0xF1520002>;

TEST(HandleRegistry, FindsWhatWasAddedAndNothingElse) {
    Registry registry;
    HandleType* const handle = registry.add(std::make_shared<int>(7));
    ASSERT_TRUE(registry.find(handle));
    EXPECT_EQ(*registry.find(handle), 7);
    EXPECT_FALSE(registry.find(nullptr));
    int local = 0;
    EXPECT_FALSE(registry.find(reinterpret_cast<HandleType*>(&local)));
    EXPECT_FALSE(registry.find(reinterpret_cast<HandleType*>(std::uintptr_t{1})));
    Foreign other;
    EXPECT_FALSE(registry.find(other.add(std::make_shared<int>(7))));
}

TEST(HandleRegistry, RemovedHandleIsRefusedAndNotUsedAgain) {
    Registry registry;
    HandleType* const handle = registry.add(std::make_shared<int>(1));
    EXPECT_TRUE(registry.remove(handle));
    EXPECT_FALSE(registry.find(handle));
    EXPECT_FALSE(registry.remove(handle));
    for (int i = 0; i < 1000; ++i) {
        EXPECT_NE(registry.add(std::make_shared<int>(i)), handle);
    }
    EXPECT_EQ(registry.removeAll().size(), 1000U);
    EXPECT_TRUE(registry.removeAll().empty());
}

// --- Log

TEST(Log, LoginsAreTakenOut) {
    EXPECT_EQ(withoutLogins("rtsp://user:pass@host/a@b"), "rtsp://host/a@b");
    EXPECT_EQ(withoutLogins("rtsp://user:p@ss@host:554/"), "rtsp://host:554/");
    EXPECT_EQ(withoutLogins("cannot open rtsp://u:p@h/x and http://q@r"), "cannot open rtsp://h/x and http://r");
    EXPECT_EQ(withoutLogins("rtsp://host/x"), "rtsp://host/x");
    EXPECT_EQ(withoutLogins("mail a@b"), "mail a@b");
    EXPECT_EQ(withoutLogins("//"), "//");
    EXPECT_EQ(withoutLogins("rtsp://u@"), "rtsp://");
    EXPECT_EQ(withoutLogins(""), "");
}

TEST(Log, LineIsOneLineAndBounded) {
    EXPECT_EQ(logLine("a\nb\r\x1b[31mc"), "a b  [31mc");
    EXPECT_EQ(logLine(std::string(kLogLineLimit, 'x')).size(), kLogLineLimit);
    EXPECT_EQ(logLine(std::string(kLogLineLimit + 1, 'x')), std::string(kLogLineLimit, 'x') + "...");
}

TEST(Log, LinesOfASecondAreBoundedAndTheRestCounted) {
    testing::internal::CaptureStderr();
    const auto second = Clock::now() + 1100ms;
    for (int i = 0; i < 1000; ++i) {
        log("x");
    }
    std::this_thread::sleep_until(second); // the limit is by the clock
    log("after");
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 2 * kLogLinesPerSecond + 1) << text;
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), kLogLinesPerSecond) << text;
    EXPECT_NE(text.find("libqivo: after ("), std::string::npos) << text;
    EXPECT_NE(text.find(" lines before this one left out)\n"), std::string::npos) << text;
}

// --- Target

class OneSource final : public SourceView {
  public:
    explicit OneSource(Announcement announcement) : m_announcement(std::move(announcement)) {}
    std::optional<Announcement> findByName(std::string_view name) const override {
        return name == m_announcement.name ? std::optional(m_announcement) : std::nullopt;
    }
    std::optional<Announcement> findByUrl(std::string_view url) const override {
        return url == m_announcement.url || url == m_announcement.lowUrl ? std::optional(m_announcement) : std::nullopt;
    }
    std::shared_ptr<void> subscribe(std::function<void()>) override { return nullptr; }

  private:
    const Announcement m_announcement;
};

const Announcement kCam{"STUDIO (Cam 1)", "rtsp://10.0.0.1:554/cam", "rtsp://10.0.0.1:554/low", "", ""};

std::string targetOf(const Request& request, bool first, const Announcement& announcement = kCam) {
    const OneSource view(announcement);
    return targetUrl(request, announcementOf(request, view), first);
}

TEST(Target, UrlAloneIsUsedAsItIs) {
    EXPECT_EQ(targetOf({"", "rtsp://host/x", 100}, true), "rtsp://host/x");
    EXPECT_EQ(targetOf({"", "rtsp://host/x", 100}, false), "rtsp://host/x");
    EXPECT_EQ(targetOf({"", "rtsp://host/x", 0}, true), "rtsp://host/x");
}

TEST(Target, NameAloneIsTheAnnouncedUrl) {
    EXPECT_EQ(targetOf({kCam.name, "", 100}, true), kCam.url);
    EXPECT_EQ(targetOf({kCam.name, "", 10}, true), kCam.url);
    EXPECT_EQ(targetOf({"unknown", "", 100}, true), "");
}

TEST(Target, GivenUrlComesFirstAndTheAnnouncementAfter) {
    EXPECT_EQ(targetOf({kCam.name, "rtsp://old/x", 100}, true), "rtsp://old/x");
    EXPECT_EQ(targetOf({kCam.name, "rtsp://old/x", 100}, false), kCam.url);
    EXPECT_EQ(targetOf({"unknown", "rtsp://old/x", 100}, false), "rtsp://old/x");
}

TEST(Target, LowBandwidthTakesTheLowStreamWhereAnnounced) {
    EXPECT_EQ(targetOf({kCam.name, "", 0}, true), kCam.lowUrl);
    EXPECT_EQ(targetOf({"", kCam.url, 0}, true), kCam.lowUrl);
    EXPECT_EQ(targetOf({kCam.name, kCam.url, 100}, true), kCam.url);
    Announcement without = kCam;
    without.lowUrl.clear();
    EXPECT_EQ(targetOf({kCam.name, kCam.url, 0}, true, without), kCam.url);
}

TEST(Target, LoginStaysOnItsMachine) {
    EXPECT_EQ(targetOf({"", "rtsp://u:p@10.0.0.1:554/cam", 0}, true), "rtsp://u:p@10.0.0.1:554/low");
    EXPECT_EQ(targetOf({kCam.name, "rtsp://u:p@10.0.0.2:554/cam", 100}, false), kCam.url);
    EXPECT_EQ(withLoginOf("rtsp://own@h/x", "rtsp://u:p@h/y"), "rtsp://own@h/x");
    EXPECT_EQ(withLoginOf("nonsense", "rtsp://u:p@h/y"), "nonsense");
}

TEST(Target, KeyHasNoLoginAndNoQuery) {
    EXPECT_EQ(sourceKey("rtsp://u:p@h:554/a?token=secret"), "rtsp://h:554/a");
}

// --- TransportMemory

TEST(TransportMemory, RemembersUpToItsLimit) {
    TransportMemory memory;
    EXPECT_FALSE(memory.needsTcp("0"));
    for (std::size_t i = 0; i <= TransportMemory::kLimit; ++i) {
        memory.remember(std::to_string(i));
        memory.remember(std::to_string(i));
    }
    EXPECT_FALSE(memory.needsTcp("0")) << "the oldest is forgotten";
    EXPECT_TRUE(memory.needsTcp("1"));
    EXPECT_TRUE(memory.needsTcp(std::to_string(TransportMemory::kLimit)));
    memory.forget("1");
    EXPECT_FALSE(memory.needsTcp("1"));
}

// --- Wakeup and BackgroundThreads

TEST(Wakeup, NothingThatHappensInBetweenIsSleptThrough) {
    Wakeup wakeup;
    const auto seen = wakeup.count();
    wakeup.notify();
    const auto began = Clock::now();
    wakeup.wait(seen, began + 10s);
    EXPECT_LT(Clock::now() - began, 5s);
    wakeup.wait(wakeup.count(), Clock::now() + 1ms);
    EXPECT_EQ(wakeup.count(), seen + 1);
}

TEST(BackgroundThreads, AreWaitedForWithABound) {
    Wakeup wakeup;
    const auto seen = wakeup.count();
    std::atomic<bool> ended = false;
    ASSERT_TRUE(BackgroundThreads::start([&] {
        wakeup.wait(seen, Clock::now() + 10s);
        ended = true;
    }));
    EXPECT_FALSE(BackgroundThreads::waitForAll(20ms));
    EXPECT_FALSE(ended);
    wakeup.notify();
    EXPECT_TRUE(BackgroundThreads::waitForAll(10s));
    EXPECT_TRUE(ended);
}

} // namespace
} // namespace qivo::runtime
