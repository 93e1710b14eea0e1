// What is sent to a camera and what is read from it, without a camera.

#include "runtime/OnvifLogin.h"
#include "runtime/OnvifMessages.h"
#include "runtime/OnvifReplies.h"
#include "runtime/PresetTable.h"
#include "runtime/SoapReply.h"
#include "runtime/SteeringTarget.h"
#include "runtime/UrlParts.h"
#include "sdk/qivo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>

namespace qivo::test {
namespace {

using namespace runtime;

std::string soap(const std::string& body) {
    return "<Envelope><Body>" + body + "</Body></Envelope>";
}

SoapReply reply(const std::string& body) {
    auto parsed = SoapReply::parse(soap(body));
    EXPECT_TRUE(parsed) << body;
    return parsed ? std::move(*parsed) : SoapReply();
}

Announcement announced(const std::string& onvif) {
    return {"STUDIO (Dome)", "rtsp://192.0.2.7:554/live", "rtsp://192.0.2.7:554/low", "", onvif, false};
}

// --- Addresses

TEST(UrlParts, TakesAnAddressApart) {
    const auto parts = urlParts("RTSP://Ann:p%40ss:w@rd@Camera.local:554/live?x=1#top");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "rtsp");
    EXPECT_EQ(parts->login, (Login{"Ann", "p@ss:w@rd"}));
    EXPECT_EQ(parts->host, "Camera.local");
    EXPECT_EQ(parts->port, 554);
    EXPECT_EQ(parts->path, "/live?x=1");
    EXPECT_EQ(urlOf(*parts), "rtsp://Camera.local:554/live?x=1");
    EXPECT_EQ(urlOf(*urlParts("http://[fe80::1]:80")), "http://[fe80::1]:80/");
    EXPECT_FALSE(urlParts("http://h")->login);
}

TEST(UrlParts, RefusesWhatLeadsNowhere) {
    for (const char* text : {"", "http", "://h", "http://", "http://:80", "http://h:", "http://h:0", "http://h:65536",
                             "http://h:8x", "http://[::1", "http://u:p@", "http://[]"}) {
        EXPECT_FALSE(urlParts(text)) << text;
    }
}

TEST(UrlParts, KnowsTheSameHost) {
    EXPECT_TRUE(sameHost("Camera.Local", "camera.local"));
    EXPECT_TRUE(sameHost("::1", "0:0:0:0:0:0:0:1"));
    EXPECT_TRUE(sameHost("127.0.0.1", "127.0.0.1"));
    EXPECT_FALSE(sameHost("127.0.0.1", "127.0.0.10"));
    EXPECT_FALSE(sameHost("127.0.0.1", "localhost"));
    EXPECT_FALSE(sameHost("10.0.0.1.example", "10.0.0.1"));
}

// --- Whom to ask

TEST(SteeringTarget, IsWhatIsAnnounced) {
    const auto target = steeringTarget({"STUDIO (Dome)", "", 100}, announced("http://192.0.2.9:8080/device"), false);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->device, "http://192.0.2.9:8080/device");
    EXPECT_TRUE(target->announced);
    EXPECT_EQ(target->streams, (std::vector<std::string>{"rtsp://192.0.2.7:554/live", "rtsp://192.0.2.7:554/low"}));
    EXPECT_TRUE(target->admits("http://192.0.2.9/ptz")) << "the announcement names it";
    EXPECT_TRUE(target->admits("https://192.0.2.7:444/ptz")) << "the source's own";
    EXPECT_FALSE(target->admits("http://192.0.2.8/ptz"));
    EXPECT_FALSE(target->admits("file:///etc/passwd"));
    EXPECT_FALSE(target->admits("ftp://192.0.2.7/"));
}

TEST(SteeringTarget, IsTheUsualServiceOfTheSourcesHostOtherwise) {
    const Request request{"", "rtsp://ann:secret@192.0.2.7:8554/live", 100};
    EXPECT_FALSE(steeringTarget(request, {}, false)) << "nobody is asked before the source has shown itself";
    const auto target = steeringTarget(request, {}, true);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->device, "http://192.0.2.7/onvif/device_service");
    EXPECT_FALSE(target->announced);
    EXPECT_EQ(target->login, (Login{"ann", "secret"}));
    EXPECT_EQ(target->loginHost, "192.0.2.7");
    EXPECT_EQ(target->streams, std::vector<std::string>{"rtsp://192.0.2.7:8554/live"});
    EXPECT_FALSE(target->admits("http://192.0.2.8/ptz"));
    EXPECT_FALSE(steeringTarget({"STUDIO (Dome)", "", 100}, {}, true));
}

TEST(SteeringTarget, ALoginStaysWithItsHost) {
    const Request request{"STUDIO (Dome)", "rtsp://ann:secret@192.0.2.7/live", 100};
    const auto other = steeringTarget(request, announced("http://192.0.2.9/device"), true);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->loginHost, "192.0.2.7") << "not the host of the device service";
    const auto own = steeringTarget(request, announced("http://bob:other@192.0.2.9/device"), true);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->login, (Login{"bob", "other"}));
    EXPECT_EQ(own->loginHost, "192.0.2.9");
    EXPECT_EQ(own->device, "http://192.0.2.9/device");
}

// --- Logins

TEST(OnvifLogin, TheDigestIsTheOneOfThePublishedExample) {
    const std::string nonce("\x2c\xaa\x88\xe8\x6f\xc0\x8a\x42\x82\x42\xb3\x74\xce\xa6\x45\x96", 16);
    EXPECT_EQ(passwordDigest(nonce, "2010-09-16T07:50:45Z", "userpassword"), "tuOSpGlFlIXsozq4HFNeeGeFLEI=");
    EXPECT_EQ(passwordDigest("", "", ""), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
}

TEST(OnvifLogin, TheHeaderCarriesNoPassword) {
    using std::chrono::system_clock;
    const std::string header = securityHeader({"a<b", "s3cret"}, "0123456789abcdef", system_clock::from_time_t(0));
    EXPECT_NE(header.find("<wsse:Username>a&lt;b</wsse:Username>"), std::string::npos) << header;
    EXPECT_NE(header.find("<wsu:Created>1970-01-01T00:00:00Z</wsu:Created>"), std::string::npos) << header;
    EXPECT_NE(header.find(">MDEyMzQ1Njc4OWFiY2RlZg==</wsse:Nonce>"), std::string::npos) << header;
    EXPECT_NE(header.find("#PasswordDigest\">" + passwordDigest("0123456789abcdef", "1970-01-01T00:00:00Z", "s3cret")),
              std::string::npos)
        << header;
    EXPECT_EQ(header.find("s3cret"), std::string::npos);
}

TEST(OnvifLogin, NoncesDoNotRepeat) {
    EXPECT_EQ(newNonce().size(), 16U);
    EXPECT_NE(newNonce(), newNonce());
}

// --- Requests

TEST(OnvifMessages, AMoveIsWrittenTheSameInEveryLocale) {
    const char* before = std::setlocale(LC_NUMERIC, nullptr);
    const std::string kept = before != nullptr ? before : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const SoapMessage move = onvif::continuousMove("a&b", {onvif::Velocity::PanTilt{-0.1F, 0.00001F}, std::nullopt}, 1);
    std::setlocale(LC_NUMERIC, kept.c_str());
    EXPECT_EQ(move.body, "<tptz:ContinuousMove><tptz:ProfileToken>a&amp;b</tptz:ProfileToken><tptz:Velocity>"
                         "<tt:PanTilt x=\"-0.1000\" y=\"0.0000\"/></tptz:Velocity><tptz:Timeout>PT1S</tptz:Timeout>"
                         "</tptz:ContinuousMove>");
    EXPECT_EQ(move.action, "http://www.onvif.org/ver20/ptz/wsdl/ContinuousMove");
}

TEST(OnvifMessages, AZeroHasNoSign) {
    EXPECT_NE(onvif::continuousMove("p", {onvif::Velocity::PanTilt{-0.0F, 0}, -0.0F}, 1)
                  .body.find("<tt:PanTilt x=\"0.0000\" y=\"0.0000\"/><tt:Zoom x=\"0.0000\"/>"),
              std::string::npos);
}

TEST(OnvifMessages, TextFromADeviceCannotBreakOut) {
    EXPECT_EQ(xmlText("\"<x>&\x01\n"), "&quot;&lt;x&gt;&amp;");
    const SoapMessage stop = onvif::stop("</tptz:ProfileToken>", true, false);
    EXPECT_TRUE(SoapReply::parse(envelope(stop, "")));
    EXPECT_EQ(SoapReply::parse(envelope(stop, ""))->content().child("ProfileToken").text(), "</tptz:ProfileToken>");
}

// --- Answers

TEST(SoapReply, ReadsByLocalNames) {
    const auto parsed = SoapReply::parse("<x:Envelope xmlns:x='urn:x' xmlns='urn:odd'><x:Body><GetStreamUriResponse>"
                                         "<y:MediaUri xmlns:y='urn:y'><Uri> rtsp://h/live </Uri></y:MediaUri>"
                                         "</GetStreamUriResponse></x:Body></x:Envelope>");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(onvif::streamOf(*parsed), "rtsp://h/live");
}

TEST(SoapReply, RefusesWhatIsNoEnvelope) {
    for (const char* text : {"", "hello", "<Envelope/>", "<Envelope><Body>", "<Body/>", "{\"a\":1}",
                             "<Envelope><Body></Envelope></Body>", "<Envelope><Body>&undefined;</Body></Envelope>"}) {
        EXPECT_FALSE(SoapReply::parse(text)) << text;
    }
    EXPECT_FALSE(SoapReply::parse(soap(std::string(kLargestReply, ' '))));
    EXPECT_TRUE(SoapReply::parse(soap(std::string(kLargestReply / 2, ' '))));
}

TEST(SoapReply, RefusesEveryDocumentType) {
    EXPECT_FALSE(SoapReply::parse("<!DOCTYPE Envelope>" + soap("<a/>")));
    EXPECT_FALSE(SoapReply::parse("<!DOCTYPE e [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>" + soap("<a>&x;</a>")));
    std::string bomb = "<!DOCTYPE e [<!ENTITY a0 'aaaaaaaaaa'>";
    for (int i = 1; i < 12; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j) {
            bomb += "&a" + std::to_string(i - 1) + ";";
        }
        bomb += "'>";
    }
    EXPECT_FALSE(SoapReply::parse(bomb + "]>" + soap("<a b='&a11;'>&a11;</a>")));
}

TEST(SoapReply, IsNotBroughtDownByDepth) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<a>";
    }
    EXPECT_FALSE(SoapReply::parse(soap(deep)));
}

TEST(SoapReply, TellsWhyItIsAFault) {
    const SoapReply one = reply("<Fault><Code/><Reason><Text>Not today</Text></Reason></Fault>");
    EXPECT_TRUE(one.isFault());
    EXPECT_EQ(one.reason(), "Not today");
    EXPECT_EQ(reply("<Fault><faultcode>x</faultcode><faultstring>Old</faultstring></Fault>").reason(), "Old");
    EXPECT_FALSE(reply("<a/>").isFault());
    EXPECT_FALSE(reply("").isFault());
}

TEST(OnvifReplies, ReadsTheClock) {
    const std::string date = "<Date><Year>2001</Year><Month>9</Month><Day>9</Day></Date>";
    const std::string time = "<Time><Hour>1</Hour><Minute>46</Minute><Second>40</Second></Time>";
    const auto clock = [&](const std::string& parts) {
        return onvif::clockOf(
            reply("<R><SystemDateAndTime><UTCDateTime>" + parts + "</UTCDateTime></SystemDateAndTime></R>"));
    };
    ASSERT_TRUE(clock(date + time));
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*clock(date + time)), 1000000000);
    EXPECT_FALSE(clock(date));
    EXPECT_FALSE(clock(time));
    EXPECT_FALSE(clock(time + "<Date><Year>x</Year><Month>9</Month><Day>9</Day></Date>"));
    EXPECT_FALSE(clock(time + "<Date><Year>1e30</Year><Month>9</Month><Day>9</Day></Date>"));
    EXPECT_FALSE(clock(time + "<Date><Year>-5</Year><Month>9</Month><Day>9</Day></Date>"));
}

TEST(OnvifReplies, FindsServicesEitherWay) {
    const auto capabilities = onvif::servicesOf(
        reply("<R><Capabilities><PTZ><XAddr>http://h/p</XAddr></PTZ><Media><XAddr>http://h/m</XAddr></Media>"
              "</Capabilities></R>"));
    EXPECT_EQ(capabilities.ptz, "http://h/p");
    EXPECT_EQ(capabilities.media, "http://h/m");
    EXPECT_EQ(capabilities.imaging, "");
    const auto services = onvif::servicesOf(reply(
        "<R><Service><Namespace>http://www.onvif.org/ver20/media/wsdl</Namespace><XAddr>http://h/m2</XAddr></Service>"
        "<Service><Namespace>http://www.onvif.org/ver10/media/wsdl</Namespace><XAddr>http://h/m1</XAddr></Service>"
        "<Service><Namespace>http://www.onvif.org/ver20/ptz/wsdl</Namespace><XAddr>http://h/p</XAddr></Service></R>"));
    EXPECT_EQ(services.media, "http://h/m1");
    EXPECT_EQ(services.ptz, "http://h/p");
}

TEST(OnvifReplies, ListsAreBounded) {
    std::string many;
    for (int i = 0; i < 5000; ++i) {
        many += "<Profiles token='p'/><Preset token='t'/>";
    }
    EXPECT_EQ(onvif::profilesOf(reply("<R>" + many + "</R>")).size(), onvif::kMostEntries);
    EXPECT_EQ(onvif::presetsOf(reply("<R>" + many + "</R>")).size(), onvif::kMostEntries);
    const std::string huge(kLongestXmlText + 1, 'x');
    EXPECT_TRUE(onvif::profilesOf(reply("<R><Profiles token='" + huge + "'/></R>")).empty());
}

TEST(OnvifReplies, AFocusNeedsARange) {
    const auto focus = [](const std::string& least, const std::string& most) {
        return onvif::focusOf(reply("<R><MoveOptions><Absolute><Position><Min>" + least + "</Min><Max>" + most +
                                    "</Max></Position></Absolute></MoveOptions></R>"));
    };
    ASSERT_TRUE(focus("-1", "1.5"));
    EXPECT_EQ(focus("-1", "1.5")->least, -1);
    EXPECT_EQ(focus("-1", "1.5")->most, 1.5F);
    EXPECT_FALSE(focus("1", "1"));
    EXPECT_FALSE(focus("nan", "1"));
    EXPECT_FALSE(focus("0", "inf"));
    EXPECT_FALSE(focus("", "1"));
}

// --- Which profile

const std::vector<onvif::Profile> kTwoCameras{
    {"a1", "left", ""}, {"a2", "left", ""}, {"b1", "right", ""}, {"b2", "right", "node"}};
const std::vector<std::string> kPaths{"rtsp://x/a1", "rtsp://x/a2", "rtsp://x/s?id=1", "rtsp://x/s?id=2"};

TEST(SteeredProfile, IsOneOfTheStreamsVideoSource) {
    const auto* profile = onvif::steeredProfile(kTwoCameras, kPaths, {"rtsp://192.0.2.7:554/s?id=1"}, false);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->token, "b2");
    EXPECT_EQ(onvif::steeredProfile(kTwoCameras, kPaths, {"rtsp://h/a2"}, true), nullptr)
        << "the other camera is not the one that is shown";
}

TEST(SteeredProfile, IsFoundWithoutTheQueryWhereThatIsClear) {
    const auto* profile = onvif::steeredProfile(kTwoCameras, kPaths, {"rtsp://h/s"}, false);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->token, "b2");
    const std::vector<onvif::Profile> mixed{{"a", "left", "node-a"}, {"b", "right", "node-b"}};
    EXPECT_EQ(onvif::steeredProfile(mixed, {"rtsp://x/s?id=1", "rtsp://x/s?id=2"}, {"rtsp://h/s"}, false), nullptr);
    EXPECT_EQ(onvif::steeredProfile(mixed, {"rtsp://x/s?id=1", "rtsp://x/s?id=2"}, {"rtsp://h/s?id=2"}, false),
              &mixed[1]);
}

TEST(SteeredProfile, OfADeviceWithOneVideoSourceIsTakenOnlyWhereItIsAnnounced) {
    const std::vector<onvif::Profile> one{{"a", "only", ""}, {"b", "only", "node"}};
    EXPECT_EQ(onvif::steeredProfile(one, {"", ""}, {"rtsp://h/live"}, true), &one[1]);
    EXPECT_EQ(onvif::steeredProfile(one, {"", ""}, {"rtsp://h/live"}, false), nullptr);
    EXPECT_EQ(onvif::steeredProfile(kTwoCameras, {}, {"rtsp://h/live"}, true), nullptr);
}

// --- Presets

TEST(PresetTable, KnowsPresetsByNameTokenOrMemory) {
    PresetTable presets;
    presets.read({{"1", "Door"}, {"2", "QIVO 1"}, {"3", ""}, {"4", "QIVO 7"}});
    EXPECT_EQ(presets.tokenOf(1), "2") << "ours goes before a number that is the same by chance";
    EXPECT_EQ(presets.tokenOf(3), "3");
    EXPECT_EQ(presets.tokenOf(4), "") << "that is our preset 7";
    EXPECT_EQ(presets.tokenOf(7), "4");
    EXPECT_EQ(presets.tokenOf(9), "");
    presets.stored(9, "3");
    EXPECT_EQ(presets.tokenOf(9), "3");
    EXPECT_EQ(presets.tokenOf(3), "") << "it is our preset 9 now";
    presets.stored(5, "");
    EXPECT_EQ(presets.tokenOf(5), "");
    EXPECT_EQ(PresetTable::nameOf(5), "QIVO 5");
    EXPECT_TRUE(presets.lists("4"));
    presets.forget("4");
    EXPECT_FALSE(presets.lists("4"));
    EXPECT_EQ(presets.tokenOf(7), "");
    presets.forget("3");
    EXPECT_EQ(presets.tokenOf(9), "");
}

} // namespace
} // namespace qivo::test
