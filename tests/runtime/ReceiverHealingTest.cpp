// A source that goes away and comes back, and one that UDP does not reach.

#include "runtime/Log.h"
#include "tests/runtime/RawServer.h"
#include "tests/runtime/ReceiverFixture.h"
#include "tests/runtime/Stopwatch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

namespace qivo::test {
namespace {

using runtime::Announcement;
using runtime::Receiver;

const std::string kPicture = h264("width=320,height=240,framerate=30/1");
const std::string kOtherPicture = h264("width=160,height=120,framerate=30/1");

bool isOther(const Shot& shot) {
    return shot.record.xres == 160;
}

class ReceiverHealing : public ReceiverFixture {
  protected:
    /// Leads every stream that is asked for over UDP to a port where nobody listens, and counts.
    RawServer::Rewrite withoutUdp() {
        return [this](std::string bytes) {
            if (bytes.rfind("SETUP", 0) != 0) {
                return bytes;
            }
            if (bytes.find("interleaved") != std::string::npos) {
                ++m_tcpSetups;
                return bytes;
            }
            ++m_udpSetups;
            return std::regex_replace(bytes, std::regex("client_port=[0-9]+-[0-9]+"), "client_port=9-9");
        };
    }

    std::atomic<int> m_udpSetups = 0;
    std::atomic<int> m_tcpSetups = 0;
};

TEST_F(ReceiverHealing, TakesUdpWhereItWorks) {
    const RtspServer server({.launch = kPicture});
    const auto receiver = receive(server.url());
    ASSERT_TRUE(nextPicture(*receiver));
    EXPECT_EQ(server.setups(), 1);
    EXPECT_EQ(server.tcpSetups(), 0);
}

TEST_F(ReceiverHealing, TakesTcpAfterASecondWithoutUdp) {
    const RtspServer server({.launch = kPicture});
    RawServer wall;
    wall.forwardTo(server.port(), withoutUdp());
    const auto began = Clock::now();
    const auto receiver = receive(wall.url());
    ASSERT_TRUE(nextPicture(*receiver));
    const auto took = Clock::now() - began;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 2500ms);
    EXPECT_EQ(m_udpSetups, 1);
    EXPECT_EQ(m_tcpSetups, 1);
    EXPECT_EQ(m_statusChanges, 1);
}

TEST_F(ReceiverHealing, RemembersThatASourceNeedsTcp) {
    const RtspServer server({.launch = kPicture});
    RawServer wall;
    wall.forwardTo(server.port(), withoutUdp());
    auto receiver = receive(wall.url());
    ASSERT_TRUE(nextPicture(*receiver));
    wall.closeAll();
    ASSERT_TRUE(statusChanges(*receiver)) << "not connected again";
    ASSERT_TRUE(nextPicture(*receiver));
    EXPECT_EQ(m_udpSetups, 1) << "UDP was tried again on reconnection";

    receiver = receive(wall.url());
    const Stopwatch asked;
    ASSERT_TRUE(nextPicture(*receiver));
    EXPECT_LT(asked.passed(), 1s);
    EXPECT_EQ(m_udpSetups, 1) << "UDP was tried again by another receiver";
}

TEST_F(ReceiverHealing, ReceiverOfSoundThatIsNotThereLeavesTheOtherItsTcp) {
    const RtspServer server({.launch = kPicture});
    RawServer wall;
    wall.forwardTo(server.port(), withoutUdp());
    const auto receiver = receive(wall.url());
    ASSERT_TRUE(nextPicture(*receiver));
    const int connections = wall.connections();
    const auto sound = receive(wall.url(), "", QIVOlib_recv_bandwidth_audio_only);
    const auto deadline = Clock::now() + 15s;
    while (wall.connections() < connections + 2 && Clock::now() < deadline) { // its second attempt
        ASSERT_TRUE(nextPicture(*receiver));
    }
    ASSERT_GE(wall.connections(), connections + 2);
    wall.closeAll();
    ASSERT_TRUE(statusChanges(*receiver)) << "not connected again";
    ASSERT_TRUE(nextPicture(*receiver));
    EXPECT_EQ(m_udpSetups, 1) << "UDP was tried again";
}

TEST_F(ReceiverHealing, TakesTcpAtOnceWhereUdpIsRefused) {
    const RtspServer server({.launch = kPicture, .tcpOnly = true});
    const Stopwatch asked;
    const auto receiver = receive(server.url());
    ASSERT_TRUE(nextPicture(*receiver));
    EXPECT_LT(asked.passed(), 1s);
    EXPECT_EQ(server.tcpSetups(), 1);
}

/// Pictures that are each whole in themselves.
std::string wholePictures(const std::string& rate, const std::string& beforePayloader) {
    return "videotestsrc is-live=true do-timestamp=true ! video/x-raw,format=I420,width=320,height=240,framerate=" +
           rate + " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=1 bitrate=4000 ! " + beforePayloader +
           "rtph264pay name=pay0 pt=96 config-interval=-1";
}

/// A rate of 0 means that none is told.
const std::string kUntold = "capssetter caps=\"video/x-h264,framerate=(fraction)0/1\" ! ";

class Stall : public ReceiverHealing, public testing::WithParamInterface<bool> {};

TEST_P(Stall, SourceIsReconnected) {
    const bool told = GetParam();
    RtspServer server({.launch = told ? kPicture : wholePictures("30/1", kUntold)});
    const auto receiver = receive(server.url());
    for (int i = 0; i < (told ? 5 : 50); ++i) {
        ASSERT_TRUE(nextPicture(*receiver));
    }
    ASSERT_EQ(m_statusChanges, 1);
    const int connections = server.connections();
    server.setSilent(true);
    const auto deadline = Clock::now() + 4s;
    while (server.connections() == connections && Clock::now() < deadline) {
        pictureThat(
            *receiver, [](const Shot&) { return false; }, 50ms);
    }
    EXPECT_GT(server.connections(), connections) << "no new connection";
    server.setSilent(false);
    const auto returned = Clock::now();
    ASSERT_TRUE(nextPicture(*receiver));
    EXPECT_LT(Clock::now() - returned, 2s);
    EXPECT_GE(m_statusChanges, 2);
}

INSTANTIATE_TEST_SUITE_P(WithRate, Stall, testing::Values(true, false),
                         [](const auto& test) { return std::string(test.param ? "Told" : "Untold"); });

TEST_F(ReceiverHealing, SourceThatIsReachedOverUdpAgainIsNoLongerTakenOverTcp) {
    const RtspServer server({.launch = kPicture});
    const RtspServer other({.launch = kOtherPicture, .udpOnly = true});
    RawServer wall;
    wall.forwardTo(server.port(), withoutUdp());
    const auto receiver = receive(wall.url());
    ASSERT_TRUE(nextPicture(*receiver));
    wall.forwardTo(other.port());
    wall.closeAll();
    const auto changed = Clock::now();
    ASSERT_TRUE(pictureThat(*receiver, isOther));
    EXPECT_LT(Clock::now() - changed, 2s * kSanitizerPatience);
}

// --- Sources that conform and take their time

TEST_F(ReceiverHealing, ServerThatThinksForTwoSecondsIsShown) {
    const RtspServer server({.launch = kPicture});
    RawServer slow;
    slow.forwardTo(server.port(), [](std::string bytes) {
        if (bytes.rfind("DESCRIBE", 0) == 0) {
            std::this_thread::sleep_for(2s); // the server that is simulated
        }
        return bytes;
    });
    const auto receiver = receive(slow.url());
    EXPECT_TRUE(nextPicture(*receiver, 12s));
    slow.closeAll();
    ASSERT_TRUE(statusChanges(*receiver, 12s)) << "not connected again";
    EXPECT_TRUE(nextPicture(*receiver, 2s));
}

/// A server in between whose source begins some time after it was asked to play.
class LateSource {
  public:
    LateSource(RtspServer& server, std::chrono::milliseconds delay) : m_server(server), m_delay(delay) {
        m_way.forwardTo(server.port(), [this](std::string bytes) {
            const std::lock_guard guard(m_mutex);
            if (bytes.rfind("DESCRIBE", 0) == 0) {
                m_server.setSilent(false); // it answers once it has a picture
            } else if (bytes.rfind("PLAY", 0) == 0) {
                m_played = Clock::now();
                m_server.setSilent(true);
                ++m_plays;
            }
            return bytes;
        });
        m_beginning = std::thread([this] {
            while (!m_ended) {
                {
                    const std::lock_guard guard(m_mutex);
                    if (Clock::now() - m_played >= m_delay) {
                        m_server.setSilent(false);
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~LateSource() {
        m_ended = true;
        m_beginning.join();
    }
    LateSource(const LateSource&) = delete;
    LateSource& operator=(const LateSource&) = delete;

    RawServer& way() { return m_way; }
    int plays() const { return m_plays; }

  private:
    RtspServer& m_server;
    const std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    Clock::time_point m_played = Clock::now(); // under m_mutex
    std::atomic<int> m_plays = 0;
    std::atomic<bool> m_ended = false;
    std::thread m_beginning;
    RawServer m_way;
};

TEST_F(ReceiverHealing, SourceThatBeginsLateIsShown) {
    RtspServer server({.launch = kPicture});
    LateSource late(server, 1500ms);
    const auto receiver = receive(late.way().url());
    EXPECT_TRUE(nextPicture(*receiver, 10s));
}

TEST_F(ReceiverHealing, SourceThatBeginsVeryLateIsStillWaitedForNextTime) {
    RtspServer server({.launch = kPicture});
    LateSource late(server, 4s);
    const auto receiver = receive(late.way().url());
    ASSERT_TRUE(pictureThat(
        *receiver, [&](const Shot&) { return m_statusChanges == 1; }, 20s));
    const int plays = late.plays();
    late.way().closeAll();
    ASSERT_TRUE(statusChanges(*receiver, 20s)) << "not connected again";
    EXPECT_EQ(late.plays(), plays + 1) << "the time that it needs was forgotten";
}

TEST_F(ReceiverHealing, SourceThatSaysThatItIsSlowIsGivenItsTime) {
    const RtspServer server({.launch = wholePictures("1/2", "")});
    const auto receiver = receive(server.url());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(nextPicture(*receiver, 8s)) << i;
    }
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.tcpSetups(), 0) << "UDP was given up although nothing was due";
}

TEST_F(ReceiverHealing, SourceThatIsSlowWithoutSayingSoStaysConnected) {
    const RtspServer server({.launch = wholePictures("1/2", kUntold)});
    const auto receiver = receive(server.url());
    // UDP may have been given up before the first one, which then is the next connection's.
    ASSERT_TRUE(nextPicture(*receiver, 20s));
    const int connections = server.connections();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(nextPicture(*receiver, 12s)) << i;
    }
    EXPECT_EQ(server.connections(), connections);
}

class Transport : public ReceiverHealing, public testing::WithParamInterface<bool> {};

TEST_P(Transport, SourceThatRebootsIsSeenWithinTwoSecondsOfItsReturn) {
    auto server = std::make_unique<RtspServer>(RtspServer::Options{.launch = kPicture, .tcpOnly = GetParam()});
    const int port = server->port();
    const auto receiver = receive(server->url());
    ASSERT_TRUE(nextPicture(*receiver));
    server.reset();
    ASSERT_TRUE(dries(*receiver, 3s, 20s)) << "pictures without a source";
    server =
        std::make_unique<RtspServer>(RtspServer::Options{.launch = kOtherPicture, .port = port, .tcpOnly = GetParam()});
    const auto returned = Clock::now();
    ASSERT_TRUE(pictureThat(*receiver, isOther));
    EXPECT_LT(Clock::now() - returned, 2s);
    EXPECT_EQ(m_statusChanges, 2);
}

INSTANTIATE_TEST_SUITE_P(Over, Transport, testing::Values(false, true),
                         [](const auto& test) { return std::string(test.param ? "Tcp" : "Udp"); });

TEST_F(ReceiverHealing, SourceThatClosesIsReconnectedAgainAndAgain) {
    const RtspServer server({.launch = kPicture, .tcpOnly = true});
    RawServer wall;
    wall.forwardTo(server.port());
    const auto receiver = receive(wall.url());
    ASSERT_TRUE(nextPicture(*receiver));
    const int descriptors = openDescriptors();
    for (int i = 0; i < 8; ++i) {
        wall.closeAll();
        const auto closed = Clock::now();
        ASSERT_TRUE(statusChanges(*receiver));
        ASSERT_TRUE(nextPicture(*receiver));
        EXPECT_LT(Clock::now() - closed, 2s);
    }
    EXPECT_LE(openDescriptors(), descriptors + 8) << "reconnections keep descriptors";
}

TEST_F(ReceiverHealing, NamedSourceIsFollowedToAnotherAddress) {
    auto server = std::make_unique<RtspServer>(RtspServer::Options{.launch = kPicture});
    const RtspServer other({.launch = kOtherPicture});
    const Announcement before{"STUDIO (Cam 1)", server->url(), "", "", ""};
    m_view->announce({before});
    const auto receiver = receive(server->url(), "STUDIO (Cam 1)");
    ASSERT_TRUE(nextPicture(*receiver));
    server.reset();
    ASSERT_TRUE(dries(*receiver, 2s, 20s));
    Announcement after = before;
    after.url = other.url();
    m_view->announce({after});
    const auto announced = Clock::now();
    ASSERT_TRUE(pictureThat(*receiver, isOther));
    EXPECT_LT(Clock::now() - announced, 2s);
}

TEST_F(ReceiverHealing, AnnouncementEndsAnAttemptAtTheOldAddress) {
    RawServer hangs;
    const RtspServer other({.launch = kOtherPicture});
    const auto receiver = receive(hangs.url(), "STUDIO (Cam 1)");
    EXPECT_EQ(receiver->capture(nullptr, nullptr, nullptr, 300ms), QIVOlib_frame_type_none);
    ASSERT_GT(hangs.connections(), 0);
    m_view->announce({{"STUDIO (Cam 1)", other.url(), "", "", ""}});
    const auto announced = Clock::now();
    ASSERT_TRUE(pictureThat(*receiver, isOther));
    EXPECT_LT(Clock::now() - announced, 1s);
}

TEST_F(ReceiverHealing, UrlThatWasGivenIsTakenFirst) {
    const RtspServer given({.launch = kPicture});
    const RtspServer announced({.launch = kOtherPicture});
    m_view->announce({{"STUDIO (Cam 1)", announced.url(), "", "", ""}});
    const auto receiver = receive(given.url(), "STUDIO (Cam 1)");
    const Shot shot = nextPicture(*receiver);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot.record.xres, 320);
}

TEST_F(ReceiverHealing, NameAloneWaitsForTheAnnouncement) {
    const RtspServer server({.launch = kPicture});
    const auto receiver = receive("", "STUDIO (Cam 1)");
    EXPECT_EQ(receiver->capture(nullptr, nullptr, nullptr, 300ms), QIVOlib_frame_type_none);
    m_view->announce(
        {{"ANOTHER (Cam 1)", "rtsp://127.0.0.1:9/x", "", "", ""}, {"STUDIO (Cam 1)", server.url(), "", "", ""}});
    const auto announced = Clock::now();
    ASSERT_TRUE(nextPicture(*receiver));
    EXPECT_LT(Clock::now() - announced, 1s);
}

TEST_F(ReceiverHealing, NameAloneThatIsNeverAnnouncedEndsQuickly) {
    auto receiver = receive("", "STUDIO (Cam 1)");
    EXPECT_EQ(receiver->capture(nullptr, nullptr, nullptr, 100ms), QIVOlib_frame_type_none);
    EXPECT_LT(costOf([&] { receiver.reset(); }), 5ms * kSanitizerPatience);
    EXPECT_TRUE(runtime::BackgroundThreads::waitForAll(500ms));
}

TEST_F(ReceiverHealing, ChangedWebAddressIsAStatusChange) {
    const RtspServer server({.launch = kPicture});
    Announcement announcement{"STUDIO (Cam 1)", server.url(), "", "http://127.0.0.1/a", ""};
    m_view->announce({announcement});
    const auto receiver = receive(server.url());
    ASSERT_TRUE(nextPicture(*receiver));
    const char* web = receiver->webControl();
    ASSERT_NE(web, nullptr);
    EXPECT_STREQ(web, "http://127.0.0.1/a");

    announcement.web = "https://127.0.0.1/b";
    m_view->announce({announcement});
    EXPECT_TRUE(statusChanges(*receiver, 2s));
    EXPECT_STREQ(web, "http://127.0.0.1/a") << "a string that is out changed";
    receiver->freeString(web);
    web = receiver->webControl();
    EXPECT_STREQ(web, "https://127.0.0.1/b");
    receiver->freeString(web);

    m_view->announce({announcement});
    EXPECT_FALSE(statusChanges(*receiver, 300ms)) << "nothing has changed";
    announcement.onvif = "http://127.0.0.1/onvif";
    m_view->announce({announcement});
    EXPECT_TRUE(statusChanges(*receiver, 2s));
    m_view->announce({});
    EXPECT_FALSE(statusChanges(*receiver, 300ms)) << "a goodbye is no news of the source";
}

TEST_F(ReceiverHealing, OnlyWebAddressesAreReported) {
    for (const char* address :
         {"javascript:alert(1)", "file:///etc/passwd", "http://", "http://a b/", "ftp://a/", ""}) {
        m_view->announce({{"STUDIO (Cam 1)", "rtsp://127.0.0.1:9/x", "", address, ""}});
        const auto receiver = receive("", "STUDIO (Cam 1)");
        EXPECT_FALSE(statusChanges(*receiver, 100ms)) << address;
        EXPECT_EQ(receiver->webControl(), nullptr) << address;
    }
}

TEST_F(ReceiverHealing, FailureIsLoggedOnceAndWithoutTheLogin) {
    testing::internal::CaptureStderr();
    {
        const auto receiver = receive("rtsp://user:secret@127.0.0.1:9/live");
        EXPECT_EQ(receiver->capture(nullptr, nullptr, nullptr, 1500ms), QIVOlib_frame_type_none);
    }
    runtime::BackgroundThreads::waitForAll(2s);
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("user"), std::string::npos) << text;
    EXPECT_EQ(text.find("libqivo: rtsp://127.0.0.1:9/live: "), 0U) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

} // namespace
} // namespace qivo::test
