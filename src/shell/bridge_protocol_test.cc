/*
 * Checks the bridge's parsing, script building, channel numbering and single replies, and the
 * counting command of AutomationSink. No page or web engine is involved: deliver callbacks collect
 * the scripts as strings, and these are compared with the expected text. Small fakes stand in for
 * the channel and the inner sink, so the tests can see what was sent and what was passed on.
 */
#include "src/shell/bridge_protocol.h"

#include "common/json/writer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "src/shell/automation_sink.h"

namespace quorvane::shell::bridge {
namespace {

using nlohmann::json;

TEST(BridgeProtocol, ReadsCommandsAndPlatformCalls) {
  auto c = parse_request(R"({"kind":"command","cmd":"query_stream","args":{"onEvent":"__CHANNEL__:4"},"channels":[4]})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->kind, Request::Kind::kCommand);
  EXPECT_EQ(c->name, "query_stream");
  EXPECT_EQ(c->args, json({{"onEvent", "__CHANNEL__:4"}}));
  EXPECT_EQ(c->channels, std::vector<uint32_t>{4});

  // This message has neither args nor channels; the missing args must come back as an empty
  // object, not null.
  auto p = parse_request(R"({"kind":"platform","op":"window.list"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, Request::Kind::kPlatform);
  EXPECT_EQ(p->args, json::object());
}

TEST(BridgeProtocol, RefusesMalformedMessages) {
  // The texts fail at different checks: empty text does not parse, "[]" is no object, "{}" has no
  // kind, and "eval" is an unknown one. The others have a missing, empty or numeric name, a
  // negative channel id, or channels that are not an array.
  for (const char* text : {"", "[]", "{}", R"({"kind":"eval","cmd":"x"})", R"({"kind":"command"})",
                           R"({"kind":"command","cmd":""})", R"({"kind":"command","cmd":"x","channels":[-1]})",
                           R"({"kind":"command","cmd":"x","channels":"1"})", R"({"kind":"command","cmd":1})"}) {
    EXPECT_FALSE(parse_request(text)) << text;
  }
  // Arguments of the wrong type have an error text of their own, so this case is checked apart
  // from the loop.
  auto r = parse_request(R"({"kind":"command","cmd":"x","args":[1]})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command arguments must be an object");
}

TEST(BridgeProtocol, Replies) {
  EXPECT_EQ(ok_reply(R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(ok_reply(""), R"({"ok":true,"value":null})");
  // The reply is parsed before comparing, so the test depends neither on key order nor on how the
  // quotes are escaped.
  EXPECT_EQ(json::parse(error_reply("Failed to read \"x\"")), json({{"ok", false}, {"error", "Failed to read \"x\""}}));
}

TEST(BridgeProtocol, ScriptsEmbedValuesSafely) {
  // U+2028 and "</script>" stay inert; invalid UTF-8 does not break the script.
  std::string s = event_script("e", json("a\u2028b</script>").dump());
  // These three bytes are U+2028 in UTF-8. dump() leaves them raw in the payload, so the escape
  // looked for next must come from js_string.
  EXPECT_EQ(s.find("\xE2\x80\xA8"), std::string::npos);
  EXPECT_NE(s.find("\\u2028"), std::string::npos);
  EXPECT_NO_THROW(js_value(json(std::string("\xFF\xFE"))));
  EXPECT_EQ(channel_message_script(7, 2, "3"),
            "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._deliver(7,{\"index\":2,\"text\":\"3\"})");
  EXPECT_EQ(channel_end_script(7, 3),
            "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._deliver(7,{\"end\":3})");
  EXPECT_NE(internals_script("table_Orders").find("label: \"table_Orders\""), std::string::npos);
}

TEST(BridgeProtocol, EnvelopeCarriesTheReplyNumber) {
  auto e = parse_envelope(R"(17:{"kind":"platform","op":"window.list"})");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->reply_id, 17u);
  EXPECT_EQ(e->message, R"({"kind":"platform","op":"window.list"})");
  // Fifteen nines is the largest number accepted; the sixteen-digit 1000000000000000 in the list
  // below is the first one refused. An empty message is still a valid envelope.
  auto big = parse_envelope("999999999999999:");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->reply_id, 999999999999999u);
  EXPECT_EQ(big->message, "");
  // The message itself may hold colons; only the first one ends the number.
  EXPECT_EQ(parse_envelope(R"(3:{"a":"b:c"})")->message, R"({"a":"b:c"})");
  // The bare JSON text does hold a colon, at position 7, so it is refused for the "{" in front of
  // it and not for a missing number part.
  for (const char* bad : {"", ":{}", "0:{}", "-1:{}", "1x:{}", " 1:{}", "{\"kind\":\"command\"}", "1000000000000000:{}"}) {
    EXPECT_FALSE(parse_envelope(bad)) << bad;
  }
}

// A reply made long after the message reaches the page as a script run in it, never as a value
// of the engine's script context kept from the message: once, the first answer only, and by the
// same path as the channel messages, so it comes behind what the command streamed before it.
TEST(PageReply, ReachesThePageOnceBehindTheChannelMessages) {
  std::vector<std::string> scripts;
  auto deliver = [&](std::string s) {
    scripts.push_back(std::move(s));
    return true;
  };
  // The channel and the reply share one deliver callback, so the order of `scripts` is the order
  // in which a page would get them.
  SequencedChannel ch(4, deliver);
  PageReply reply(9, deliver);
  ch.send("1");
  ch.close();
  // The copy answers first, so the original's later error must be dropped: both look at the same
  // answered flag.
  PageReply copy = reply;
  copy(ok_reply("null"));
  reply(error_reply("late"));
  // One message, one end marker and one reply; a second answer getting through would make it four.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[2], reply_script(9, R"({"ok":true,"value":null})"));
  EXPECT_EQ(scripts[2],
            "window.__QUORVANE_INTERNALS__&&window.__QUORVANE_INTERNALS__._reply(9,\"{\\\"ok\\\":true,\\\"value\\\":null}\")");
}

TEST(PageReply, AnswersFromManyThreadsAtOnceDeliverOne) {
  std::mutex mu;
  std::vector<std::string> scripts;
  PageReply reply(1, [&](std::string s) {
    // This lock protects the test's own vector. If two answers got through, the test would fail on
    // the count instead of racing on push_back.
    std::lock_guard<std::mutex> lock(mu);
    scripts.push_back(std::move(s));
    return true;
  });
  std::vector<std::thread> threads;
  // Each thread captures its own copy of the reply, so the test covers the state shared between
  // copies as well as the lock.
  for (int i = 0; i < 8; ++i) threads.emplace_back([reply, i] { reply(ok_reply(std::to_string(i))); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(scripts.size(), 1u);
}

TEST(BridgeProtocol, LabelsAndEventNames) {
  for (const char* ok : {"main", "table_Orders_2024", "a-b/c:d"}) EXPECT_TRUE(valid_label(ok)) << ok;
  // The last text is two bytes in UTF-8, neither of them an ASCII letter, so non-ASCII names are
  // refused byte by byte.
  for (const char* bad : {"", "a b", "a\"b", "a'b", "x;y", "é"}) EXPECT_FALSE(valid_label(bad)) << bad;
  EXPECT_TRUE(valid_event_name("theme-changed"));
  EXPECT_FALSE(valid_event_name("theme changed"));
  // The window of a 255-character table name of 4-byte characters, every byte escaped as "_x" + 2 hex.
  EXPECT_TRUE(valid_label("table_" + std::string(255 * 4 * 4, 'a')));
  // One character above each limit: 4096 for labels and 256 for event names.
  EXPECT_FALSE(valid_label(std::string(4097, 'a')));
  EXPECT_FALSE(valid_event_name(std::string(257, 'a')));
}

TEST(SequencedChannel, NumbersFromZeroEndsWithTheCountAndStopsAfterClose) {
  std::vector<std::string> scripts;
  bool page_alive = true;
  SequencedChannel ch(5, [&](std::string s) {
    scripts.push_back(std::move(s));
    return page_alive;
  });
  EXPECT_TRUE(ch.send("1"));
  EXPECT_TRUE(ch.send(R"({"type":"pageReceived"})"));
  // Refused text must not take a number, which is why the end marker expected below carries 2 and
  // not 3.
  EXPECT_FALSE(ch.send("not json"));
  ch.close();
  ch.close();
  EXPECT_FALSE(ch.send("3"));
  // Two messages and one end marker: the second close and the send after it add no script.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], channel_message_script(5, 0, "1"));
  EXPECT_EQ(scripts[1], channel_message_script(5, 1, R"({"type":"pageReceived"})"));
  EXPECT_EQ(scripts[2], channel_end_script(5, 2));
}

TEST(SequencedChannel, AnswersFalseOnceThePageIsGone) {
  bool page_alive = true;
  SequencedChannel ch(1, [&](std::string) { return page_alive; });
  EXPECT_TRUE(ch.send("1"));
  // The channel is still open here, so the second send reaches the callback and passes its false
  // on.
  page_alive = false;
  EXPECT_FALSE(ch.send("2"));
}

TEST(ChannelId, ReadsOnlyTheChannelMarker) {
  EXPECT_EQ(channel_id(json("__CHANNEL__:12")), 12u);
  // The bad values are a number instead of a string, a prefix without digits, trailing text, a
  // sign, an id above 4294967295 and a different prefix.
  for (json bad : {json(12), json("__CHANNEL__:"), json("__CHANNEL__:1x"), json("__CHANNEL__:-1"),
                   json("__CHANNEL__:99999999999"), json("channel:1")}) {
    EXPECT_FALSE(channel_id(bad)) << bad;
  }
}

// A channel that records what a command sent on it.
struct RecordingChannel : lib::Channel {
  std::vector<std::string> sent;
  bool closed = false;
  bool send(const std::string& m) override {
    sent.push_back(m);
    // Sends are accepted even after close, which lets one channel serve two counting runs in the
    // test below.
    return true;
  }
  void close() override { closed = true; }
  uint32_t id() const override { return 3; }
};

// A sink that answers every command with its name.
struct EchoSink : lib::CommandSink {
  void invoke(const std::string& name, const std::string&, const std::string& label,
              std::function<std::shared_ptr<lib::Channel>(uint32_t)>, lib::Reply reply) override {
    // A braced list of two plain strings builds a JSON array, not an object, hence the
    // ["get_settings","editor"] expected later.
    reply(true, json({name, label}).dump());
  }
};

TEST(AutomationSink, CountsOnTheDeclaredChannelAndPassesEverythingElseOn) {
  EchoSink inner;
  AutomationSink sink(inner);
  std::vector<std::pair<bool, std::string>> replies;
  auto reply = [&](bool ok, std::string payload) { replies.emplace_back(ok, payload); };
  auto channel = std::make_shared<RecordingChannel>();
  // Only id 3 is known, so the call naming channel 4 gets a null channel and must end in the error
  // reply.
  auto channels = [&](uint32_t id) { return id == 3 ? channel : nullptr; };
  sink.invoke("get_settings", "{}", "editor", channels, reply);
  sink.invoke("automation_count", R"({"onEvent":"__CHANNEL__:3","count":3})", "main", channels, reply);
  sink.invoke("automation_count", R"({"onEvent":"__CHANNEL__:4"})", "main", channels, reply);
  sink.invoke("automation_count", R"({"onEvent":"__CHANNEL__:3","count":"x"})", "main", channels, reply);

  // No call sets fromThread, so each has replied by the time invoke returns and the results can be
  // read without waiting. Both successful runs write to the same channel, which gives 1 to 3
  // twice.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], std::make_pair(true, std::string(R"(["get_settings","editor"])")));
  EXPECT_EQ(replies[1], std::make_pair(true, std::string("null")));
  EXPECT_EQ(replies[2], std::make_pair(false, std::string(R"("automation_count needs an onEvent channel")")));
  // A count that is not a number counts the default three.
  EXPECT_EQ(channel->sent, (std::vector<std::string>{"1", "2", "3", "1", "2", "3"}));
  EXPECT_TRUE(channel->closed);
}

// Numbers that no double holds cross the bridge with every digit: in a command's arguments,
// in a channel message and in an event payload.
TEST(BridgeProtocol, NumbersKeepTheirDigitsBothWays) {
  auto r = parse_request(R"({"kind":"command","cmd":"put_item","args":{"n":12345678901234567890123,"d":3.14159265358979323846,"s":1.5}})");
  ASSERT_TRUE(r.ok());
  // The first number is too large for 64 bits and the second has more digits than a double keeps,
  // so a detour through either type would change the text. The keys come out sorted, not in the
  // order they were posted.
  EXPECT_EQ(common::json::to_string(r->args), R"({"d":3.14159265358979323846,"n":12345678901234567890123,"s":1.5})");
  const std::string page = R"({"items":[{"n":12345678901234567890123}]})";
  // Digits need no escaping inside a script string, so the number can be searched for as it
  // stands.
  EXPECT_NE(channel_message_script(1, 0, page).find("12345678901234567890123"), std::string::npos);
  EXPECT_NE(event_script("e", page).find("12345678901234567890123"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::shell::bridge

