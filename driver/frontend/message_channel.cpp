// The framed message channel the bridge firmware relays: messages out in
// 12-byte frames (address 0x50), messages in polled and read in 7-byte pieces
// (address 0x51). Each frame or poll is answered by a 64-byte response.
#include "driver/frontend/bridge_commands.h"
#include "driver/usb/usb_bridge.h"

namespace {

constexpr ULONG kFrameLength = 12;
constexpr ULONG kFrameResponseLength = 64;
constexpr UCHAR kSendAddress = 0x50;
constexpr UCHAR kReceiveAddress = 0x51;
constexpr UCHAR kMessageTypeData = 0x02;
constexpr UCHAR kMessageTypeReset = 0x03;
constexpr ULONG kIgnoredSelector = 0x90;
constexpr ULONG kFirstFrameData = 7;
constexpr ULONG kContinuationData = 8;
constexpr ULONG kFramesPerPause = 5;
constexpr ULONG kPauseMs = 20;
constexpr ULONG kReceiveSettleMs = 300;
constexpr ULONG kPollIntervalMs = 10;
constexpr ULONG kMaxPolls = 8;
constexpr ULONG kPieceData = 7;
// The received length byte counts a 2-byte header before the message.
constexpr ULONG kMessageHeader = 2;
constexpr ULONG kMaxReceivedLength = 255;
// A poll's answer carries the length in byte 1.
constexpr ULONG kPollAnswerMinimum = 2;
// The piece loop asks for up to kPieceData bytes a piece, N / 7 + 1 pieces.
constexpr ULONG kCollectionSize = (kMaxReceivedLength / kPieceData + 1) * kPieceData;

// Frames are always 12 bytes; what follows the content is zeroed rather than
// left over from an earlier command in the shared buffer.
UCHAR* StartFrame(UCHAR Code, UCHAR Count) {
    UCHAR* frame = g_FrontEnd.RegisterCommandBuffer;
    RtlZeroMemory(frame, kFrameLength);
    frame[0] = Code;
    frame[1] = Count;
    return frame;
}

// Sends the frame built in RegisterCommandBuffer and reads its response into
// the same buffer; false when either transfer moved nothing.
bool ExchangeFrame() {
    PKSDEVICE device = g_FrontEnd.CurrentDevice;
    UCHAR* buffer = g_FrontEnd.RegisterCommandBuffer;
    if (!BridgeSendCommand(buffer, kFrameLength, device)) return false;
    return BridgeReadResponse(buffer, kFrameResponseLength, device) != 0;
}

// Asks for Count bytes of the incoming message (1 on a poll); the response
// lands in RegisterCommandBuffer. Returns the bytes received. A failed write is
// told apart through WriteFailed: a poll that cannot be sent ends the receive,
// while one that gets no answer only counts as empty.
ULONG RequestIncoming(UCHAR Count, bool* WriteFailed) {
    PKSDEVICE device = g_FrontEnd.CurrentDevice;
    UCHAR* frame = StartFrame(BridgeCmdMessageRead, 0x02);
    frame[2] = kReceiveAddress;
    frame[3] = Count;
    *WriteFailed = !BridgeSendCommand(frame, kFrameLength, device);
    if (*WriteFailed) return 0;
    return BridgeReadResponse(frame, kFrameResponseLength, device);
}

}  // namespace

VOID MessageSend(VendorMessage* Message) {
    ULONG selector = Message->Selector;
    ULONG length = Message->Length;
    if (selector == kIgnoredSelector) return;
    // The reset frame carries no data: its length is not read.
    if (selector != kMessageResetSelector && length > kMaxMessageBytes) return;
    g_FrontEnd.MessageSelector = static_cast<UCHAR>(selector & 0xFF);

    if (selector == kMessageResetSelector) {
        UCHAR* frame = StartFrame(BridgeCmdMessageSingle, 0x03);
        frame[2] = kSendAddress;
        frame[3] = 0x01;
        frame[4] = kMessageTypeReset;
        ExchangeFrame();
        return;
    }

    const UCHAR* data = Message->Data;
    UCHAR header[3] = {kSendAddress, static_cast<UCHAR>((length + 1) & 0xFF), kMessageTypeData};
    UCHAR* frame;
    if (length <= kFirstFrameData) {
        frame = StartFrame(BridgeCmdMessageSingle, static_cast<UCHAR>(length + 3));
        RtlCopyMemory(frame + 2, header, sizeof(header));
        RtlCopyMemory(frame + 5, data, length);
        ExchangeFrame();
        return;
    }
    frame = StartFrame(BridgeCmdMessageFirst, 10);
    RtlCopyMemory(frame + 2, header, sizeof(header));
    RtlCopyMemory(frame + 5, data, kFirstFrameData);
    if (!ExchangeFrame()) return;

    ULONG offset = kFirstFrameData;
    ULONG continuations = (length - kFirstFrameData) / kContinuationData;
    for (ULONG sent = 1; sent <= continuations + 1; ++sent) {
        ULONG count = sent <= continuations ? kContinuationData : length - offset;
        UCHAR code = sent <= continuations ? BridgeCmdMessageContinue : BridgeCmdMessageFinal;
        frame = StartFrame(code, static_cast<UCHAR>(count));
        RtlCopyMemory(frame + 2, data + offset, count);
        offset += count;
        if (!ExchangeFrame()) return;
        // The firmware's relay buffer needs time to drain every few frames.
        if (sent % kFramesPerPause == 0) SleepMs(kPauseMs);
    }
}

ULONG MessageReceive(VendorMessage* Message) {
    Message->Selector = g_FrontEnd.MessageSelector;
    SleepMs(kReceiveSettleMs);
    if (g_FrontEnd.MessageSelector == kMessageResetSelector) {
        Message->Length = 0;
        return kMessageHeaderBytes;
    }

    bool writeFailed = false;
    ULONG received = 0;
    for (ULONG poll = 1;; ++poll) {
        ULONG got = RequestIncoming(0x01, &writeFailed);
        // The length is left as it was, and is not the receiver's to report.
        if (writeFailed) return kMessageSelectorBytes;
        // Byte 1 is the length only if it arrived: after a one-byte answer it
        // still holds the poll's own count byte. Such a poll counts as empty.
        received = got >= kPollAnswerMinimum ? g_FrontEnd.RegisterCommandBuffer[1] : 0;
        if (received) break;
        if (poll == kMaxPolls) {
            Message->Length = 0;
            return kMessageHeaderBytes;
        }
        SleepMs(kPollIntervalMs);
    }

    // A length byte of 1 cannot even hold the header: there is no message to report.
    if (received < kMessageHeader) {
        Message->Length = 0;
        return kMessageHeaderBytes;
    }
    Message->Length = received - kMessageHeader;

    UCHAR collected[kCollectionSize];
    ULONG collectedLength = 0;
    ULONG pieces = received / kPieceData + 1;
    for (ULONG piece = 1; piece <= pieces; ++piece) {
        ULONG count = piece < pieces ? kPieceData : received % kPieceData;
        // A piece that arrived short is as lost as one that did not arrive:
        // what it lacks would be taken from the shared buffer's earlier use.
        if (RequestIncoming(static_cast<UCHAR>(count), &writeFailed) < count + 1) {
            // The message is lost; reporting its length over stale data would pass
            // the failure off as a message.
            Message->Length = 0;
            return kMessageHeaderBytes;
        }
        RtlCopyMemory(collected + collectedLength, g_FrontEnd.RegisterCommandBuffer + 1, count);
        collectedLength += count;
        if (piece % kFramesPerPause == 0) SleepMs(kPauseMs);
    }
    RtlCopyMemory(Message->Data, collected + kMessageHeader, received - kMessageHeader);
    return kMessageHeaderBytes + Message->Length;
}
