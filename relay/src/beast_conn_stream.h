// A synchronous stream over netConn for the HTTP library's parsers and serializers, with a
// read deadline. Include only from the few sources that use the HTTP library.
#pragma once

#include "net_conn.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace relay {

// The two-argument read_some and write_some report through ec; the one-argument forms call them
// and throw instead, so the HTTP library can use either. The deadlines are absolute times, so a
// caller sets a fresh one before each exchange it wants bounded. The connection is held by
// reference and must outlive the stream.
class beastConnStream
{
public:
    explicit beastConnStream (netConn& conn) : conn_ (conn) {}

    relayClock::time_point readDeadline = kNoDeadline;
    relayClock::time_point writeDeadline = kNoDeadline;
    netConn& conn() { return conn_; }

    template <class MutableBuffers>
    std::size_t read_some (const MutableBuffers& buffers)
    {
        boost::system::error_code ec;
        const auto n = read_some (buffers, ec);
        if (ec) throw boost::system::system_error (ec);
        return n;
    }

    template <class MutableBuffers>
    std::size_t read_some (const MutableBuffers& buffers, boost::system::error_code& ec)
    {
        ec = {};
        // One read into the first non-empty buffer is enough, since a short count is allowed: with
        // buffers of 0 and 512 bytes, the second receives up to 512. If all are empty, the result
        // is 0 without an error.
        for (auto it = boost::asio::buffer_sequence_begin (buffers); it != boost::asio::buffer_sequence_end (buffers); ++it)
        {
            boost::asio::mutable_buffer b = *it;
            if (b.size() == 0) continue;
            ioStatus st {};
            std::string err;
            const auto n = conn_.readSome (static_cast<uint8_t*> (b.data()), b.size(), readDeadline, st, err);
            // Zero bytes must carry an error, or a parser that loops for more input would ask
            // again without end.
            if (n == 0) ec = toErrorCode (st);
            return n;
        }
        return 0;
    }

    template <class ConstBuffers>
    std::size_t write_some (const ConstBuffers& buffers)
    {
        boost::system::error_code ec;
        const auto n = write_some (buffers, ec);
        if (ec) throw boost::system::system_error (ec);
        return n;
    }

    template <class ConstBuffers>
    std::size_t write_some (const ConstBuffers& buffers, boost::system::error_code& ec)
    {
        ec = {};
        std::size_t total = 0;
        for (auto it = boost::asio::buffer_sequence_begin (buffers); it != boost::asio::buffer_sequence_end (buffers); ++it)
        {
            boost::asio::const_buffer b = *it;
            ioStatus st {};
            std::string err;
            if (! conn_.writeAll ({ static_cast<const uint8_t*> (b.data()), b.size() }, writeDeadline, st, err))
            {
                // The count covers whole buffers only: if 100 bytes went out and the next buffer
                // of 50 fails, the result is 100 with ec set.
                ec = toErrorCode (st);
                return total;
            }
            total += b.size();
        }
        return total;
    }

    static boost::system::error_code toErrorCode (ioStatus st)
    {
        switch (st)
        {
            // Beast's message reads look for this exact code to tell a close between messages from
            // one inside a message.
            case ioStatus::eof: return boost::asio::error::eof;
            case ioStatus::timeout: return boost::asio::error::timed_out;
            case ioStatus::closed: return boost::asio::error::shut_down;
            default: return boost::asio::error::connection_reset;
        }
    }

private:
    netConn& conn_;
};

} // namespace relay
