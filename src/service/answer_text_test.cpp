/*
 * Renders a successful and a refused answer under several versions, keep-alive choices and HEAD
 * settings, and compares the whole text, so header order and line ends count too.
 */
#include "service/answer_text.h"

#include <gtest/gtest.h>

namespace orrelin {
namespace {

TEST(AnswerTextTest, StatusHeadersFramingAndBody) {
  ResponseWriter json;
  // The body is the quoted x and a line feed, 4 bytes, which is the Content-Length the cases below
  // expect, even for the HEAD one that sends no body.
  writeJSON(json, std::string("x"));
  ResponseWriter refused;
  refused.setHeader("Allow", "GET, HEAD");
  refused.setHeader("Content-Length", "999");  // the server's framing wins
  // 18 characters and a line feed make the 19 expected in place of the handler's 999.
  respondText(refused, 405, "Method Not Allowed\n");
  struct Case {
    const ResponseWriter* w;
    unsigned version;
    bool keepAlive, head;
    std::string want;
  };
  const Case cases[] = {
      {&json, 11, true, false,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 4\r\n\r\n\"x\"\n"},
      {&json, 11, false, false,
       "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Connection: close\r\nContent-Length: 4\r\n\r\n\"x\"\n"},
      {&json, 10, true, false,
       "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Connection: keep-alive\r\nContent-Length: 4\r\n\r\n\"x\"\n"},
      {&json, 10, false, true,
       "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
       "Content-Length: 4\r\n\r\n"},
      {&refused, 11, true, false,
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Content-Length: 19\r\n\r\nMethod Not Allowed\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answerText(*c.w, c.version, c.keepAlive, c.head), c.want) << c.want;
  }
}

}  // namespace
}  // namespace orrelin
