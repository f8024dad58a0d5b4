// The bytes of an answer on the wire: status line, headers, the framing headers the server
// owns (Content-Length, Connection) and the body, in one piece, so that an answer costs one
// buffer and one write.
#ifndef ORRELIN_SERVICE_ANSWER_TEXT_H_
#define ORRELIN_SERVICE_ANSWER_TEXT_H_

#include <string>

#include "service/response_writer.h"

namespace orrelin {

// `version` is 10 or 11 (HTTP/1.0 or HTTP/1.1); `head` leaves the body out but keeps its
// length. The handler's own Content-Length and Connection headers are replaced. Header
// values are written as the handler set them (the service's own texts, never a client's).
std::string answerText(const ResponseWriter& w, unsigned version, bool keepAlive, bool head);

}  // namespace orrelin

#endif  // ORRELIN_SERVICE_ANSWER_TEXT_H_
