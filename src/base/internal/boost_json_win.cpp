// Boost.JSON compiled from its sources in this one file: the Windows build uses Debian's
// Boost headers and has no Windows build of Debian's libboost_json (Linux links that).
#include <boost/json/src.hpp>
