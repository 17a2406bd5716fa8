// The audio encoder thread: encodes PCM blocks to AAC packets.
#pragma once

#include "MStream.h"
#include "ObThread.h"

#include <deque>
#include <memory>
#include <mutex>

class ObAVQueue;
class ObAudioEncoderAbstract;

class ObAudioEncoderThread : public ObThread
{
public:
    explicit ObAudioEncoderThread(std::shared_ptr<ObAVQueue> queue);
    ~ObAudioEncoderThread() override;

    int init();  // 0, or -1 when the encoder could not be set up
    void addFrame(const MString& block);
    void fini();

    bool hasEncoder();

protected:
    void run() override;

private:
    std::shared_ptr<ObAVQueue> m_queue;
    std::mutex m_lock;  // guards m_blocks and m_encoder's lifetime
    std::unique_ptr<ObAudioEncoderAbstract> m_encoder;
    std::deque<MString> m_blocks;
};
