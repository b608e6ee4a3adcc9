// Where a capture's bytes go: a file, standard output (for a player reading
// a pipe), or UDP datagrams of seven whole packets as IPTV tools send them.
// A sink that fails keeps its first error and takes nothing more, so that a
// capture can stop once nothing is listening.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "receiver/ts/transport_packet.h"
#include "tools/dmbt/report/output_file.h"

namespace dmbt {

// Seven 188-byte packets: what fits a 1500-byte Ethernet frame with the IP
// and UDP headers.
constexpr size_t kUdpPacketsPerDatagram = 7;
constexpr size_t kUdpDatagramBytes = kUdpPacketsPerDatagram * receiver::kTsPacketSize;

class StreamOutput {
  public:
    virtual ~StreamOutput() = default;
    void Write(const uint8_t* data, size_t length);
    // Sends what is held back; the sink takes nothing after this.
    void Close();
    // "" while it works.
    const std::string& error() const { return error_; }
    uint64_t bytes() const { return bytes_; }  // taken from the capture
    // A line for the report: where the bytes went.
    virtual std::string Describe() const = 0;

  protected:
    virtual void Put(const uint8_t* data, size_t length) = 0;
    virtual void Flush() {}
    void Fail(const std::string& error);

  private:
    std::string error_;
    uint64_t bytes_ = 0;
    bool closed_ = false;
};

// A file, a pipe or a device (output_file.h). Close ends the writing; a
// file is put in place by whoever holds the OutputFile, once the capture is
// known to be worth keeping.
class FileOutput : public StreamOutput {
  public:
    explicit FileOutput(OutputFile& file) : file_(file) {}
    std::string Describe() const override { return file_.path(); }

  protected:
    void Put(const uint8_t* data, size_t length) override;
    void Flush() override;

  private:
    OutputFile& file_;
};

// Standard output: flushed after each piece, so a player reading the pipe
// gets the stream as it comes. A player that quits closes the pipe: that is
// an error to stop at, not a signal to die of.
class PipeOutput : public StreamOutput {
  public:
    explicit PipeOutput(std::ostream& out);
    std::string Describe() const override { return "standard output"; }

  protected:
    void Put(const uint8_t* data, size_t length) override;

  private:
    std::ostream& out_;
};

// Whole packets only: the bytes before the first packet found in step (the
// capture starts inside one) are left out, and so is a packet cut by the end.
class UdpOutput : public StreamOutput {
  public:
    // `target` is HOST:PORT. Throws std::runtime_error when it does not
    // resolve or no socket can be made.
    explicit UdpOutput(const std::string& target);
    ~UdpOutput() override;
    std::string Describe() const override;
    uint64_t datagrams() const { return datagrams_; }
    uint64_t left_out() const { return left_out_; }

  protected:
    void Put(const uint8_t* data, size_t length) override;
    void Flush() override;

  private:
    void Send(const uint8_t* data, size_t length);

    std::string target_;
    int socket_ = -1;
    std::vector<uint8_t> pending_;
    bool in_step_ = false;
    uint64_t datagrams_ = 0;
    uint64_t left_out_ = 0;
};

// Nowhere: for a capture that only looks at the stream.
class DiscardOutput : public StreamOutput {
  public:
    std::string Describe() const override { return "nowhere"; }

  protected:
    void Put(const uint8_t*, size_t) override {}
};

// Several sinks fed the same bytes; the first error of any is its error.
class TeeOutput : public StreamOutput {
  public:
    void Add(std::unique_ptr<StreamOutput> output) { outputs_.push_back(std::move(output)); }
    std::string Describe() const override;

  protected:
    void Put(const uint8_t* data, size_t length) override;
    void Flush() override;

  private:
    void TakeError(const StreamOutput& output);

    std::vector<std::unique_ptr<StreamOutput>> outputs_;
};

// "HOST:PORT" split; throws UsageError naming --udp when it is not one.
void ParseUdpTarget(const std::string& target, std::string& host, std::string& port);

}  // namespace dmbt
