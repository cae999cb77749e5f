#pragma once

// A readable stream over bytes in memory that hands them out in pieces of chosen sizes,
// for testing readers that must cut frames out of whatever each read brings. It makes no
// system call: every read completes on the given executor with at most the next piece.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tarmel::testing {

template <class Executor>
class ChunkedStream {
 public:
  using executor_type = Executor;

  // Reads give at most `pieces[0]` bytes, then `pieces[1]`, ...; the last size holds for
  // every read after it (empty: everything at once). At the end, reads fail with eof.
  ChunkedStream(Executor executor, std::string_view bytes, std::vector<std::size_t> pieces)
      : executor_(std::move(executor)), rest_(bytes), pieces_(std::move(pieces)) {}
  executor_type get_executor() const { return executor_; }

  // How many reads were asked for so far.
  std::size_t reads() const { return reads_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          boost::system::error_code ec;
          std::size_t n = 0;
          if (rest_.empty()) {
            ec = boost::asio::error::eof;
          } else {
            n = boost::asio::buffer_copy(into, boost::asio::buffer(rest_.data(), std::min(rest_.size(), next_piece())));
            rest_.remove_prefix(n);
          }
          ++reads_;
          boost::asio::post(executor_, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
        },
        token, buffers);
  }

 private:
  std::size_t next_piece() {
    if (pieces_.empty()) return rest_.size();
    const std::size_t piece = pieces_[std::min(taken_, pieces_.size() - 1)];
    ++taken_;
    return std::max<std::size_t>(piece, 1);
  }

  executor_type executor_;
  std::string_view rest_;
  std::vector<std::size_t> pieces_;
  std::size_t taken_ = 0, reads_ = 0;
};

}  // namespace tarmel::testing
