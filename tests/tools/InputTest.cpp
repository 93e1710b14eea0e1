#include "tests/tools/MediaFile.h"
#include "tests/tools/Publisher.h"
#include "tests/tools/Watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace qivo::test {
namespace {

using namespace std::chrono_literals;

// One second: half of it red, half of it green.
std::string redThenGreen(const std::string& end) {
    const std::string caps = "video/x-raw,format=I420,width=320,height=240,framerate=20/1";
    return "concat name=c ! x264enc tune=zerolatency ! " + end + " videotestsrc num-buffers=10 pattern=red ! " + caps +
           " ! c. videotestsrc num-buffers=10 pattern=green ! " + caps + " ! c. m.";
}

bool isRed(const Frame& frame) {
    const std::uint8_t* pixel = frame.at(frame.width / 2, frame.height / 2);
    return pixel[0] > 180 && pixel[1] < 80;
}

bool isGreen(const Frame& frame) {
    const std::uint8_t* pixel = frame.at(frame.width / 2, frame.height / 2);
    return pixel[1] > 180 && pixel[0] < 80;
}

TEST(Input, fileLoopsAtItsOwnSpeed) {
    const MediaFile film(redThenGreen("mp4mux name=m"), ".mp4");
    const PublishProcess publisher({"--input", film.path(), "--size", "320x240", "--rate", "20"});
    Watcher watcher(publisher.address(0));
    int changes = 0;
    bool wasRed = true;
    const auto start = std::chrono::steady_clock::now();
    while (changes < 6) {
        const auto frame = watcher.next();
        ASSERT_TRUE(frame);
        ASSERT_LT(std::chrono::steady_clock::now() - start, 20s) << changes;
        if (isRed(*frame) != wasRed && (isRed(*frame) || isGreen(*frame))) {
            wasRed = !wasRed;
            ++changes;
        }
    }
    // Six changes are at least two and a half seconds of a film that changes every half second.
    const auto passed = std::chrono::steady_clock::now() - start;
    EXPECT_GT(passed, 2400ms);
    EXPECT_LT(passed, 6s);
}

TEST(Input, fileIsServedInBothStreams) {
    const MediaFile film(redThenGreen("matroskamux name=m"), ".mkv");
    const PublishProcess publisher({"--input", film.path(), "--size", "640x480"});
    Watcher full(publisher.address(0));
    Watcher low(publisher.address(1));
    const auto one = full.next();
    const auto two = low.next();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->width, 640);
    EXPECT_EQ(two->width, 160);
    EXPECT_TRUE(isRed(*one) || isGreen(*one));
    EXPECT_TRUE(isRed(*two) || isGreen(*two));
}

TEST(Input, stillPictureIsAFileToo) {
    const MediaFile picture(
        "videotestsrc num-buffers=1 pattern=red ! video/x-raw,width=200,height=150 ! videoconvert ! pngenc", ".png");
    const PublishProcess publisher({"--input", picture.path(), "--size", "320x240"});
    Watcher watcher(publisher.address(0));
    for (int i = 0; i < 10; ++i) {
        const auto frame = watcher.next();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(isRed(*frame));
    }
}

TEST(Input, pictureOfAnotherShapeGetsBars) {
    const MediaFile film(redThenGreen("mp4mux name=m"), ".mp4");
    const PublishProcess publisher({"--input", film.path(), "--size", "640x360"});
    Watcher watcher(publisher.address(0));
    const auto frame = watcher.next();
    ASSERT_TRUE(frame);
    EXPECT_LT(frame->at(10, 180)[0] + frame->at(10, 180)[1], 60);
    EXPECT_TRUE(isRed(*frame) || isGreen(*frame));
}

TEST(Input, streamIsRelayedWithItsTimeCode) {
    const PublishProcess origin({"--source", "Origin", "--size", "640x360"});
    const PublishProcess relay({"--source", "Relay", "--size", "640x360", "--input", origin.address(0)});
    Watcher watcher(relay.address(0));
    const auto blue = [](const Frame& frame) { return frame.at(frame.width * 13 / 14, frame.height / 4)[2]; };
    std::optional<Frame> frame;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do { // until the origin answers, the relay shows that it is away
        frame = watcher.next();
        ASSERT_TRUE(frame);
    } while (blue(*frame) < 150 && std::chrono::steady_clock::now() < deadline);
    for (int i = 0; i < 30; ++i) {
        frame = watcher.next();
        ASSERT_TRUE(frame);
    }
    ASSERT_TRUE(frame->latency());
    EXPECT_LT(*frame->latency(), 1000);
    EXPECT_NEAR(blue(*frame), 191, 8);
}

TEST(Input, relayShowsThatItsOriginIsAwayAndComesBackByItself) {
    auto origin = std::make_unique<PublishProcess>(std::vector<std::string>{"--port", "8778", "--size", "640x360"});
    PublishProcess relay({"--size", "640x360", "--input", origin->address(0)});
    Watcher watcher(relay.address(0));
    const auto waitForBlue = [&](bool wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto frame = watcher.next();
            if (frame && (frame->at(frame->width * 13 / 14, frame->height / 4)[2] > 150) == wanted) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitForBlue(true));
    origin.reset();
    EXPECT_TRUE(waitForBlue(false));
    EXPECT_THAT(relay.process().errors(),
                testing::HasSubstr("qivo-publish: no picture from rtsp://127.0.0.1:8778/source-1: "));
    origin = std::make_unique<PublishProcess>(std::vector<std::string>{"--port", "8778", "--size", "640x360"});
    EXPECT_TRUE(waitForBlue(true));
}

/// Whether the file is opened within `limit` of `start`, which is called first.
bool isOpened(const std::string& path, const std::function<void()>& start, std::chrono::milliseconds limit) {
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    start();
    pollfd opened{watch, POLLIN, 0};
    const bool seen = poll(&opened, 1, static_cast<int>(limit.count())) == 1;
    close(watch);
    return seen;
}

TEST(Input, interruptIsHeardWhileInputsAreExamined) {
    const MediaFile film(redThenGreen("mp4mux name=m"), ".mp4");
    std::vector<std::string> command{PUBLISH, "--loopback-only", "--port", "0"};
    for (int i = 0; i < 250; ++i) { // several seconds
        command.insert(command.end(), {"--source", std::to_string(i), "--input", film.path()});
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        std::unique_ptr<Process> process;
        ASSERT_TRUE(isOpened(
            film.path(), [&] { process = Process::start(command, {withoutLeakCheck}); }, 20s))
            << process->errors();
        process->signal(signal);
        EXPECT_EQ(process->wait(5s), 0);
        EXPECT_EQ(process->output(), "") << "it served already";
    }
}

TEST(Input, addressThatNobodyServesShowsSoAndKeepsThePasswordToItself) {
    PublishProcess publisher({"--input", "rtsp://user:secret@127.0.0.1:9/x"});
    Watcher watcher(publisher.address(0));
    const auto frame = watcher.next();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->timeCode());
    publisher.process().signal(SIGINT);
    EXPECT_EQ(publisher.process().wait(1s), 0);
    EXPECT_THAT(publisher.process().errors(), testing::HasSubstr("no picture from rtsp://127.0.0.1:9/x: "));
    EXPECT_THAT(publisher.process().errors(), testing::Not(testing::HasSubstr("secret")));
}

} // namespace
} // namespace qivo::test
