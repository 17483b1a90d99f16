// The log file: its lines, its rotation, what it hides, and the line each
// HTTP exchange leaves in it.

#include "platform/http.h"
#include "platform/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http.h"
#include "tests/support/mock_clock.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tw;

namespace {

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::filesystem::path numbered(const std::filesystem::path &file, int n)
{
    return file.string() + "." + std::to_string(n);
}

} // namespace

TEST(Log, LinesCarryTheTimeAndKindAndStayOneLine)
{
    test::MockClock clock(DateTime::fromParts(2026, 3, 1, 9, 5, 7));
    test::LogCapture capture;
    log::write("start", "first\nsecond\r\nthird");
    EXPECT_EQ(capture.text(), "2026-03-01 09:05:07 start first second  third\n");
}

TEST(Log, NothingIsWrittenWhenNoLogIsOpen)
{
    {
        test::LogCapture capture;
    }
    log::write("start", "into nothing");
    EXPECT_TRUE(log::file().empty());
    // Opening again appends to what is there.
    test::LogCapture capture;
    log::write("a", "one");
    log::close();
    ASSERT_TRUE(log::open(capture.file()));
    log::write("b", "two");
    std::vector<std::string> lines = linesOf(capture.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" a one"), std::string::npos);
    EXPECT_NE(lines[1].find(" b two"), std::string::npos);
}

TEST(Log, RotatesBeforeALineWouldPassTheLimitAndKeepsThreeOldFiles)
{
    test::MockClock clock;
    test::LogCapture capture(200, 3);
    // 19 + 6 + 4 + newline: 30 bytes a line, six lines a file.
    for (int i = 1000; i < 1040; ++i)
        log::write("line", std::to_string(i));

    const std::filesystem::path file = capture.file();
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(std::filesystem::exists(numbered(file, n))) << n;
    EXPECT_FALSE(std::filesystem::exists(numbered(file, 4)));

    // Oldest to newest, the kept lines run on without a gap or a split line,
    // and end with the last one written.
    std::vector<std::string> all;
    for (const auto &f : {numbered(file, 3), numbered(file, 2), numbered(file, 1), file}) {
        EXPECT_LE(std::filesystem::file_size(f), 200u) << f;
        for (const std::string &line : linesOf(test::readFile(f)))
            all.push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_EQ(all.size(), 6u * 3 + 40 % 6);
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], std::to_string(1040 - all.size() + i));
}

TEST(Log, AFileOpenedNearItsLimitRotatesAtTheNextLine)
{
    test::LogCapture capture;
    log::close();
    test::writeFile(capture.file(), std::string(190, 'x') + "\n");
    ASSERT_TRUE(log::open(capture.file(), 200, 3));
    log::write("line", "after");
    EXPECT_EQ(test::readFile(numbered(capture.file(), 1)), std::string(190, 'x') + "\n");
    EXPECT_NE(capture.text().find("line after"), std::string::npos);
}

TEST(Log, KnownSecretsAndEmailAddressesAreHiddenHoweverTheyAreWritten)
{
    const std::vector<std::string> secrets = {"A+Tidewell.Sandbox-Signature/0123", "AgAAAA**TOKEN**", "pw<&>1", "abc"};
    EXPECT_EQ(log::redact("sig A+Tidewell.Sandbox-Signature/0123 end", secrets), "sig [hidden] end");
    // Percent-encoded as the PayPal client sends it (every byte but letters and digits), and as Qt writes it.
    EXPECT_EQ(log::redact("SIGNATURE=A%2BTidewell%2ESandbox%2DSignature%2F0123&X=1", secrets),
              "SIGNATURE=[hidden]&X=1");
    EXPECT_EQ(log::redact("s=A%2BTidewell.Sandbox-Signature%2F0123", secrets), "s=[hidden]");
    EXPECT_EQ(log::redact("<eBayAuthToken>AgAAAA**TOKEN**</eBayAuthToken>", secrets),
              "<eBayAuthToken>[hidden]</eBayAuthToken>");
    EXPECT_EQ(log::redact("<Password>pw&lt;&amp;&gt;1</Password>", secrets), "<Password>[hidden]</Password>");
    // Too short to hide without hiding ordinary words.
    EXPECT_EQ(log::redact("abc", secrets), "abc");
    EXPECT_EQ(log::redact("to jane.o'neil+shop@mail.example.co.uk, b%40x.example, EMAIL=b%2Ec%40x%2Dy%2Eexample "
                          "and c@d",
                          {}),
              "to jane.o'[e-mail], [e-mail], EMAIL=[e-mail] and c@d");
}

TEST(Log, TheSecretSourceIsAskedAtEachLine)
{
    test::LogCapture capture;
    std::string token = "first-token";
    log::setSecretSource([&token] { return std::vector<std::string>{token}; });
    log::write("x", "first-token second-token");
    token = "second-token";
    log::write("x", "first-token second-token");
    std::vector<std::string> lines = linesOf(capture.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("x [hidden] second-token"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("x first-token [hidden]"), std::string::npos) << lines[1];
}

TEST(Log, EachHttpExchangeLeavesOneLineWithoutQueryHeadersOrBody)
{
    test::LogCapture capture;
    test::LoopbackHttp server;
    server.enqueue("<GetSellerTransactionsResponse/>", 200);
    server.enqueue("<Error/>", 500);

    http::Request ebay;
    ebay.method = "POST";
    ebay.url = server.url("/ws/api.dll");
    ebay.headers = {{"X-EBAY-API-CALL-NAME", "GetSellerTransactions"}, {"X-EBAY-API-CERT-NAME", "cert-4711"}};
    ebay.body = "<eBayAuthToken>token-4711</eBayAuthToken>";
    EXPECT_TRUE(http::send(ebay).ok);

    http::Request usps;
    usps.url = server.url("/ShippingAPI.dll?API=TrackV2&XML=%3CTrackID%20ID%3D%22EJ958083578US%22%2F%3E");
    EXPECT_EQ(http::send(usps).status, 500);

    http::Request nowhere;
    nowhere.url = "http://user:password-4711@127.0.0.1:1/ws/api.dll?token=token-4711";
    EXPECT_FALSE(http::send(nowhere).ok);

    const std::string text = capture.text();
    std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    const std::string host = server.url("").substr(std::string("http://").size());
    EXPECT_NE(lines[0].find(" http POST " + host + "/ws/api.dll GetSellerTransactions: HTTP 200 ("), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" http GET " + host + "/ShippingAPI.dll TrackV2: HTTP 500 ("), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(" http GET 127.0.0.1:1/ws/api.dll: failed, ConnectionRefusedError ("), std::string::npos)
        << lines[2];
    for (const char *never : {"4711", "EJ958083578US", "XML", "token", "user"})
        EXPECT_EQ(text.find(never), std::string::npos) << never;
}

TEST(Log, AnExchangeThatTimesOutOrIsAbandonedSaysSo)
{
    test::LogCapture capture;
    test::LoopbackHttp server;
    test::ScriptedResponse silent;
    silent.silent = true;
    server.enqueue(silent);
    server.enqueue(silent);

    http::Request request;
    request.url = server.url("/slow");
    request.timeoutMs = 300;
    EXPECT_TRUE(http::send(request).timedOut);
    {
        http::Exchange abandoned(request, [](http::Response) {});
    }
    std::vector<std::string> lines = linesOf(capture.text());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("/slow: no answer within the time-out ("), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("/slow: abandoned ("), std::string::npos) << lines[1];
}
