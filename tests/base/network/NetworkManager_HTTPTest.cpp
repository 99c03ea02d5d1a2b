#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "base/core/ThreadMemory.h"
#include "base/network/NetworkManager.h"
#include "tests/support/FailingAllocator.h"
#include "tests/support/ScriptedConnection.h"
#include "tests/support/TestApplication.h"

namespace {

std::string Text(const String& text) {
  return std::string(text.data ? text.data : "", static_cast<size_t>(text.length));
}

struct Parts {
  const char* scheme = nullptr;
  const char* host = nullptr;
  const char* port = nullptr;
  const char* path = nullptr;
  int scheme_length = 0;
  int host_length = 0;
  int port_length = 0;
  int path_length = 0;
};

class NetworkManager_HTTP : public testing::Test {
 protected:
  int Split(const char* url, int length, Parts& p) {
    return manager.SplitURL(url, length, &p.scheme, &p.scheme_length, &p.host, &p.host_length,
                            &p.port, &p.port_length, &p.path, &p.path_length);
  }
  // "scheme|host|port|path", or "malformed".
  std::string Split(const std::string& url, bool measured = false) {
    // In a block of its own without a NUL, so that a read past its end is found.
    std::vector<char> block(url.begin(), url.end());
    Parts p;
    const char* text = measured ? url.c_str() : block.data();
    if (!Split(text, measured ? -1 : static_cast<int>(url.size()), p)) return "malformed";
    const char* end = text + url.size();
    for (const char* place : {p.scheme, p.host, p.port, p.path}) {
      EXPECT_TRUE(text <= place && place <= end);
    }
    auto part = [](const char* at, int length) {
      return std::string(at, static_cast<size_t>(length));
    };
    return part(p.scheme, p.scheme_length) + "|" + part(p.host, p.host_length) + "|" +
           part(p.port, p.port_length) + "|" + part(p.path, p.path_length);
  }

  NetworkConnection* Open(const char* url, double version = 1.1, const char* body = nullptr,
                          int body_length = 0, const char* extra = nullptr, int extra_length = 0) {
    return manager.OpenURL(body ? "POST" : "GET", url, body, "text/x", body_length, "file", "data",
                           "PEM", "word", extra, extra_length, version, 30);
  }
  // What the peer gets, or the error's text in brackets.
  std::string Sent(const char* url, double version = 1.1) {
    peer.written.clear();
    manager.calls.clear();
    delete Open(url, version);
    return peer.written.empty() ? "[" + Text(manager.error()) + "]" : peer.written;
  }

  TestApplication application;
  ScriptedPeer peer;
  ScriptedNetworkManager manager{&application, &peer};
};

// --- SplitURL ------------------------------------------------------------------------------------

TEST_F(NetworkManager_HTTP, SplitsURLs) {
  const struct {
    std::string url;
    const char* expected;
  } rows[] = {
      {"http://example.org", "http|example.org||"},
      {"http://example.org/", "http|example.org||"},
      {"http://example.org/a/b?c=d#e", "http|example.org||a/b?c=d#e"},
      {"http://example.org//a", "http|example.org||/a"},
      {"HTTPS://example.org/a", "HTTPS|example.org||a"},
      {"http://example.org:80", "http|example.org|80|"},
      {"http://example.org:80/", "http|example.org|80|"},
      {"http://example.org:80/a", "http|example.org|80|a"},
      {"http://example.org:80?a=1", "http|example.org|80|?a=1"},
      {"http://example.org:80?a=1/2", "http|example.org|80|?a=1/2"},
      {"http://example.org:80/?a", "http|example.org|80|?a"},
      {"http://example.org:", "http|example.org||"},
      {"http://example.org:/a", "http|example.org||a"},
      {"http://example.org:?a", "http|example.org||?a"},
      {"http://example.org:8x:9/a", "http|example.org|8x:9|a"},
      // A '?' does not end the host.
      {"http://example.org?a=1", "http|example.org?a=1||"},
      {"http://example.org?a=1/b", "http|example.org?a=1||b"},
      {"http://example.org?a=1:b/c", "http|example.org?a=1|b|c"},
      {"http://[::1]:8080/x", "http|[::1]|8080|x"},
      {"http://[::1]/x", "http|[::1]||x"},
      {"http://[::1]", "http|[::1]||"},
      {"http://[::1]?x", "http|[::1]||?x"},
      {"http://[::1]:?x", "http|[::1]||?x"},
      {"http://[]", "http|[]||"},
      {"http://[a/b?c:d]:1/x", "http|[a/b?c:d]|1|x"},
      {"http://[::1]x/", "malformed"},
      {"http://[::1]]", "malformed"},
      {"http://[::1", "malformed"},
      {"http://[", "malformed"},
      {"http://x[::1]/", "http|x[|:1]|"},
      {"http://user:word@example.org/", "http|user|word@example.org|"},
      {"http://", "http|||"},
      {"http:///x", "http|||x"},
      {"http://:80/x", "http||80|x"},
      {"://example.org/", "|example.org||"},
      {"ftp://h/x", "ftp|h||x"},
      {"a b+c://h", "a b+c|h||"},
      {"http:/x", "malformed"},
      {"http:", "malformed"},
      {"http:x//", "malformed"},
      {"http:/", "malformed"},
      {"http", "malformed"},
      {"//example.org/", "malformed"},
      {"/a:b", "malformed"},
      {"", "malformed"},
      {std::string("http://h\0/x", 11), "malformed"},
      {std::string("http://h\0", 9), "malformed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(Split(row.url), row.expected);
    const bool has_nul = row.url.find('\0') != std::string::npos;
    EXPECT_EQ(Split(row.url, !has_nul), row.expected);
  }
  EXPECT_EQ(Text(manager.error()), "") << "SplitURL stores no text";
}

TEST_F(NetworkManager_HTTP, AMeasuredURLEndsAtItsNUL) {
  Parts parts;
  ASSERT_EQ(Split("http://h\0/x", -1, parts), 1);
  EXPECT_EQ(parts.host_length, 1);
  EXPECT_EQ(parts.path_length, 0);
  EXPECT_EQ(Split("http://host/path", 10, parts), 1);
  EXPECT_EQ(parts.host_length, 3);
  EXPECT_EQ(Split(nullptr, -1, parts), 0);
  EXPECT_EQ(Split("http://h", -2, parts), 0);
}

// The same grammar as a regular expression.
TEST_F(NetworkManager_HTTP, SplitsRandomURLsAsTheGrammarSays) {
  const std::regex grammar(
      "([^:]*)://"
      "(\\[[^\\]]*\\]|(?!\\[)[^/:\\x00]*(?![^/:\\x00]))"
      "(?:|/([\\s\\S]*)|(\\?[\\s\\S]*)|:([^/?]*)(?:|/([\\s\\S]*)|(\\?[\\s\\S]*)))");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  const std::string pieces[] = {"http", ":", "//", "://", "/",  "?",
                                "[",    "]", "a",  "8",   "\n", std::string(1, 0)};
  int good = 0;
  for (int i = 0; i < 20000 && !HasFailure(); i++) {
    std::string url = random() % 4 ? "http://" : "";
    for (unsigned n = random() % 10; n > 0; n--) url += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(testing::PrintToString(url));
    std::smatch m;
    std::string expected = "malformed";
    if (std::regex_match(url, m, grammar)) {
      good++;
      expected = m.str(1) + "|" + m.str(2) + "|" + m.str(5) + "|" + m.str(3) + m.str(4) + m.str(6) +
                 m.str(7);
    }
    EXPECT_EQ(Split(url), expected);
  }
  EXPECT_GT(good, 1000);
}

// --- The request ---------------------------------------------------------------------------------

TEST_F(NetworkManager_HTTP, WritesTheseBytes) {
  const struct {
    const char* url;
    double version;
    const char* expected;
  } rows[] = {
      {"http://example.org", 1.1,
       "GET / HTTP/1.1\r\nHost: example.org\r\nConnection: close\r\n\r\n"},
      {"http://example.org", 1.0, "GET / HTTP/1.0\r\nHost: example.org\r\n\r\n"},
      {"http://example.org", 0.9, "GET / HTTP/0.9\r\n\r\n"},
      {"http://example.org:80?a=1", 1.1,
       "GET /?a=1 HTTP/1.1\r\nHost: example.org:80\r\nConnection: close\r\n\r\n"},
      {"http://[::1]:8080/x", 1.1,
       "GET /x HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n"},
      {"https://Example.ORG:/x", 1.0, "GET /x HTTP/1.0\r\nHost: Example.ORG\r\n\r\n"},
      {"http://h:0x50/x", 1.0, "GET /x HTTP/1.0\r\nHost: h:80\r\n\r\n"},
      {"http://h:08080/x", 1.0, "GET /x HTTP/1.0\r\nHost: h:8080\r\n\r\n"},
      {"http://h:http/x", 1.0, "GET /x HTTP/1.0\r\nHost: h:0\r\n\r\n"},
      {"http://h/a b?c d", 1.0, "GET /a b?c d HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"http://h//x", 1.0, "GET //x HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"http://h/\xC3\xA4", 1.0, "GET /\xC3\xA4 HTTP/1.0\r\nHost: h\r\n\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(Sent(row.url, row.version), row.expected);
  }
}

struct Version {
  double version;
  const char* word;
  bool has_host;
  bool closes;
};
const Version versions[] = {
    {1.1, "1.1", true, true},   {1.0, "1.0", true, false},    {0.9, "0.9", false, false},
    {0.0, "0.0", false, false}, {-0.1, "1.0", true, false},   {-1e300, "1.0", true, false},
    {1.05, "1.1", true, false}, {1.04, "1.0", true, false},   {0.96, "1.0", false, false},
    {2.0, "2.0", true, true},   {9.0, "9.0", true, true},     {9.01, "1.1", true, true},
    {1e300, "1.1", true, true}, {1.0999, "1.1", true, false}, {1.1001, "1.1", true, true},
};

struct Body {
  const char* body;
  int length;
  const char* fields;
  const char* sent;
};
const char kNULBody[] = {'a', '\0', 'b'};
#define TYPE "Content-Type: text/x\r\n"
const Body bodies[] = {
    {nullptr, 0, "", ""},
    {nullptr, -1, "", ""},
    {nullptr, 10, TYPE "Content-Length: 10\r\n", ""},
    {nullptr, INT_MAX, TYPE "Content-Length: 2147483647\r\n", ""},
    {"", -1, "", ""},
    {"", 0, "", ""},
    {"a=b", -1, TYPE "Content-Length: 3\r\n", "a=b"},
    {"a=b", 3, TYPE "Content-Length: 3\r\n", "a=b"},
    {"a=b", 2, TYPE "Content-Length: 2\r\n", "a="},
    {"a=b", 0, "", ""},
    {"a=b", -2, "", ""},
    {kNULBody, 3, TYPE "Content-Length: 3\r\n", nullptr},
};

struct Port {
  const char* port;
  int length;
  int number;
  const char* sent;
};
const Port ports[] = {
    {nullptr, 0, 80, ""}, {"/x", 0, 80, ""},        {"8080/x", 4, 8080, ":8080"},
    {"80", 2, 80, ":80"}, {"0443", 4, 443, ":443"}, {"-1", 2, -1, ":-1"},
};

struct Extra {
  const char* text;
  int length;
  const char* sent;
};
const Extra extras[] = {
    {nullptr, 0, ""},
    {nullptr, 7, ""},
    {"A: b\r\n", 0, ""},
    {"A: b\r\n", -1, "A: b\r\n"},
    {"A: b\r\nC: d\r\n", 12, "A: b\r\nC: d\r\n"},
    {"A: b\r\nC: d\r\n", 6, "A: b\r\n"},
    // Not looked at: what is no line, or ends the head, goes out too.
    {"no end", -1, "no end"},
    {"\r\n", 2, "\r\n"},
};

TEST_F(NetworkManager_HTTP, WritesEveryCombination) {
  for (const Version& version : versions) {
    for (const Body& body : bodies) {
      for (const Port& port : ports) {
        for (const Extra& extra : extras) {
          const std::string expected_body =
              body.sent ? std::string(body.sent) : std::string(kNULBody, 3);
          const std::string expected =
              std::string("VERB /a?b HTTP/") + version.word + "\r\n" +
              (version.has_host ? std::string("Host: [h]") + port.sent + "\r\n" : "") +
              body.fields + extra.sent + (version.closes ? "Connection: close\r\n\r\n" : "\r\n") +
              expected_body;
          ScriptedPeer one;
          ScriptedConnection connection(&one);
          // The path and the host end with their lengths.
          ASSERT_TRUE(manager.OpenURL_SendRequest(
              &connection, "VERB", "a?b#c", 3, "[h]:8", 3, port.port, port.length, port.number,
              body.body, "text/x", body.length, extra.text, extra.length, version.version, 9));
          ASSERT_EQ(one.written, expected);
          ASSERT_EQ(one.writes, expected_body.empty() ? 1 : 2);
          for (int wait : one.waits) ASSERT_EQ(wait, 9);
        }
      }
    }
  }
}

TEST_F(NetworkManager_HTTP, APointIsAPointInAnyLocale) {
  const std::string before = setlocale(LC_NUMERIC, nullptr);
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
  bool has_comma = false;
  for (const char* name : names) {
    if (setlocale(LC_NUMERIC, name) && strcmp(localeconv()->decimal_point, ",") == 0) {
      has_comma = true;
      break;
    }
  }
  const std::string sent = Sent("http://h/", 1.0);
  setlocale(LC_NUMERIC, before.c_str());
  if (!has_comma) GTEST_SKIP() << "no locale with another point";
  EXPECT_EQ(sent, "GET / HTTP/1.0\r\nHost: h\r\n\r\n");
}

TEST_F(NetworkManager_HTTP, AWriteThatFailsIsTheConnectionsText) {
  const std::string head =
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: text/x\r\nContent-Length: 5\r\n"
      "Connection: close\r\n\r\n";
  const int room = static_cast<int>(head.size());
  for (int n : {0, 1, room - 1, room, room + 4}) {
    SCOPED_TRACE(n);
    ScriptedPeer slow;
    slow.write_room = n;
    ScriptedNetworkManager other(&application, &slow);
    EXPECT_EQ(other.OpenURL("POST", "http://h", "hello", "text/x", 5, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0, 1.1, 30),
              nullptr);
    EXPECT_EQ(Text(other.error()), kWriteTimeout);
    EXPECT_EQ(slow.written, (head + "hello").substr(0, static_cast<size_t>(n)));
    EXPECT_EQ(slow.deleted, 1);
  }
}

// --- Opening -------------------------------------------------------------------------------------

TEST_F(NetworkManager_HTTP, ConnectsToTheHostOfTheURL) {
  const struct {
    const char* url;
    std::vector<std::string> calls;
  } rows[] = {
      {"http://example.org/x", {"connect example.org 80 30"}},
      {"HTTP://example.org/x", {"connect example.org 80 30"}},
      {"http://example.org:8080/x", {"connect example.org 8080 30"}},
      {"http://example.org:/x", {"connect example.org 80 30"}},
      {"http://example.org?a=1", {"connect example.org?a=1 80 30"}},
      {"http://[::1]:8080/x", {"connect ::1 8080 30"}},
      {"http://[]/x", {"connect  80 30"}},
      {"http:///x", {"connect  80 30"}},
      {"http://h:x/", {"connect h 0 30"}},
      {"https://example.org/x",
       {"connect example.org 443 30", "tls example.org file data PEM word 30"}},
      {"hTTps://[::1]:80/x", {"connect ::1 80 30", "tls ::1 file data PEM word 30"}},
      {"https://h:/", {"connect h 443 30", "tls h file data PEM word 30"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    Sent(row.url);
    EXPECT_EQ(manager.calls, row.calls);
  }
}

TEST_F(NetworkManager_HTTP, RefusesTheseURLs) {
  const struct {
    const char* url;
    const char* expected;
  } rows[] = {
      {"http:/x", "Malformed URL"},
      {"", "Malformed URL"},
      {"example.org", "Malformed URL"},
      {"http://[::1", "Malformed URL"},
      {"ftp://h/x", "Unsupported protocol 'ftp'"},
      {"://h/x", "Unsupported protocol ''"},
      {"httpx://h/x", "Unsupported protocol 'httpx'"},
      {"htt://h/x", "Unsupported protocol 'htt'"},
      {" http://h/x", "Unsupported protocol ' http'"},
      {"http://h/x\r\nA: b", "A URL must not contain line breaks or NUL bytes"},
      {"http://h/x\n", "A URL must not contain line breaks or NUL bytes"},
      {"\rhttp://h/x", "A URL must not contain line breaks or NUL bytes"},
      {"http://h\r/x", "A URL must not contain line breaks or NUL bytes"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(Sent(row.url), "[" + std::string(row.expected) + "]");
    EXPECT_TRUE(manager.calls.empty());
  }
  EXPECT_EQ(peer.deleted, 0);
}

TEST_F(NetworkManager_HTTP, ChecksAllBytesOfAURL) {
  EXPECT_TRUE(manager.CheckURL("http://h/\t \x7F\xFF\x01", -1));
  EXPECT_TRUE(manager.CheckURL("", 0));
  EXPECT_TRUE(manager.CheckURL(nullptr, -1));
  EXPECT_TRUE(manager.CheckURL("http://h/\n", 9));
  EXPECT_EQ(Text(manager.error()), "");
  EXPECT_FALSE(manager.CheckURL("http://h/\0x", 11));
  EXPECT_EQ(Text(manager.error()), "A URL must not contain line breaks or NUL bytes");
  EXPECT_FALSE(manager.CheckURL("\n", -1));
  EXPECT_FALSE(manager.CheckURL("a\r", 2));
}

TEST_F(NetworkManager_HTTP, AConnectionThatFailsKeepsItsText) {
  manager.refuses = true;
  EXPECT_EQ(Sent("https://h/"), "[No connection]");
  EXPECT_EQ(manager.calls.size(), 1u);
}

TEST_F(NetworkManager_HTTP, AFailureOfTLSDeletesTheConnection) {
  manager.refuses_tls = true;
  EXPECT_EQ(Sent("https://h/"), "[No TLS]");
  EXPECT_EQ(peer.deleted, 1);
  EXPECT_EQ(peer.writes, 0);
}

// --- With a decorator ----------------------------------------------------------------------------

// Notes what passes through it.
class NotingConnection : public NetworkConnection {
 public:
  NotingConnection(const String& hostname, int port, NetworkConnection* connection, void* data)
      : NetworkConnection(nullptr), inside(connection), notes(static_cast<std::string*>(data)) {
    *notes += Text(hostname) + " " + std::to_string(port) + "\n";
  }
  bool EstablishTLSConnection(const char*, x509_st*, evp_pkey_st*, int) override { return false; }
  x509_st* Server_Certificate() override { return nullptr; }
  int Read(char* buffer, int length, int timeout) override {
    return inside->Read(buffer, length, timeout);
  }
  int ReadLine(String& line, int timeout, int buffer_size) override {
    return inside->ReadLine(line, timeout, buffer_size);
  }
  int Write(const char* bytes, int length, int timeout) override {
    notes->append(bytes, static_cast<size_t>(length));
    return inside->Write(bytes, length, timeout);
  }
  const String& error() override { return inside->error(); }

 private:
  std::unique_ptr<NetworkConnection> inside;
  std::string* notes;
};

TEST_F(NetworkManager_HTTP, ADecoratorSeesTheRequest) {
  std::string notes;
  NetworkConnection* connection =
      manager.OpenURL<NotingConnection>("POST", "http://[::1]:81/x", "hello", "text/x", -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, 0, 1.1, 30, &notes);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(notes, "[::1] 81\n" + peer.written);
  EXPECT_NE(dynamic_cast<NotingConnection*>(connection), nullptr);
  delete connection;
  EXPECT_EQ(peer.deleted, 1);
}

TEST_F(NetworkManager_HTTP, ADecoratorThatCannotWriteIsDeletedWithItsConnection) {
  std::string notes;
  peer.write_room = 3;
  EXPECT_EQ(
      manager.OpenURL<NotingConnection>("GET", "http://h", nullptr, nullptr, 0, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, 0, 1.1, 30, &notes),
      nullptr);
  EXPECT_EQ(Text(manager.error()), kWriteTimeout);
  EXPECT_EQ(peer.deleted, 1);
}

TEST_F(NetworkManager_HTTP, AFailureHasNoDecorator) {
  std::string notes;
  for (const char* url : {"http:/x", "ftp://h", "http://h/\n"}) {
    EXPECT_EQ(manager.OpenURL<NotingConnection>("GET", url, nullptr, nullptr, 0, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, 0, 1.1, 30, &notes),
              nullptr);
  }
  EXPECT_EQ(notes, "");
}

TEST_F(NetworkManager_HTTP, NothingIsLostIfThereIsNoMemory) {
  if (!ThreadMemory::NewIsHere()) GTEST_SKIP() << "the operators are the sanitizer's";
  const long blocks = ExpectNothingIsLost([&] {
    std::string notes;
    ScriptedPeer own;
    ScriptedNetworkManager other(&application, &own);
    delete other.OpenURL<NotingConnection>("POST", "https://[::1]:81/x", "hello", "text/x", -1,
                                           "file", nullptr, "PEM", "word", "A: b\r\n", -1, 1.1, 30,
                                           &notes);
  });
  EXPECT_GT(blocks, 5);
}

}  // namespace
