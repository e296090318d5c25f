#pragma once

// A speaker diarizer package whose download takes its time on the test's clock, sends the progress
// reports it is given and then loads or fails, and whose diarizer answers with fixed segments. A
// segment's embedding holds one number: its cosine distance to any enrolled embedding.
#include "core/Error.h"
#include "core/async/Clock.h"
#include "core/async/Sleep.h"
#include "core/voice/SpeakerDiarizerPackage.h"

#include <QStringList>

#include <mutex>
#include <optional>
#include <vector>

namespace kestrune::test {

class DiarizerFailure final : public Error {
public:
    explicit DiarizerFailure(const QString& description) : Error(description) {}
};

class FakeDiarizerPackage final : public SpeakerDiarizerPackage {
public:
    explicit FakeDiarizerPackage(Clock& clock) : m_clock(clock) {}

    struct Models final : SpeakerDiarizerPackage::Models {
        explicit Models(QString identity) : m_identity(std::move(identity)) {}
        QString identity() const override { return m_identity; }
        QString m_identity;
    };

    class Diarizer final : public SpeakerDiarizer {
    public:
        explicit Diarizer(FakeDiarizerPackage& package) : m_package(package) {}
        std::vector<float> extractEmbedding(const std::vector<float>& samples) override
        {
            m_package.note(QStringLiteral("embed %1").arg(samples.size()));
            if (m_package.failure)
                throw DiarizerFailure(*m_package.failure);
            return {float(samples.size())};
        }
        std::vector<DiarizedSegment> performCompleteDiarization(const std::vector<float>& samples, int sampleRate,
                                                                double atTime) override
        {
            m_package.note(QStringLiteral("diarize %1 at %2 Hz from %3").arg(samples.size()).arg(sampleRate).arg(atTime));
            if (m_package.failure)
                throw DiarizerFailure(*m_package.failure);
            return m_package.segments;
        }
        float cosineDistance(const std::vector<float>& a, const std::vector<float>&) const override { return a.at(0); }
        void cleanup() override { m_package.note(QStringLiteral("cleanup")); }

    private:
        FakeDiarizerPackage& m_package;
    };

    Task<std::shared_ptr<SpeakerDiarizerPackage::Models>> downloadModels(ProgressHandler onProgress) override
    {
        note(QStringLiteral("download"));
        {
            const std::lock_guard lock(m_lock);
            m_progress = onProgress;
        }
        for (const DiarizerDownloadProgress& report : reports)
            onProgress(report);
        if (downloadTime > Seconds(0))
            co_await sleep(m_clock, downloadTime);
        if (downloadError)
            throw DiarizerFailure(*downloadError);
        co_return std::make_shared<Models>(identity);
    }

    std::shared_ptr<SpeakerDiarizer> makeDiarizer(std::shared_ptr<SpeakerDiarizerPackage::Models>) override
    {
        note(QStringLiteral("make diarizer"));
        return std::make_shared<Diarizer>(*this);
    }

    // The handler of the last download, to send reports at any time.
    ProgressHandler progress() const
    {
        const std::lock_guard lock(m_lock);
        return m_progress;
    }
    QStringList events() const
    {
        const std::lock_guard lock(m_lock);
        return m_events;
    }

    std::vector<DiarizerDownloadProgress> reports;
    Seconds downloadTime{0};
    std::optional<QString> downloadError;
    std::optional<QString> failure;
    QString identity = QStringLiteral("speaker-model-1");
    std::vector<DiarizedSegment> segments;

private:
    void note(const QString& event)
    {
        const std::lock_guard lock(m_lock);
        m_events.push_back(event);
    }

    Clock& m_clock;
    mutable std::mutex m_lock;
    QStringList m_events;
    ProgressHandler m_progress;
};

} // namespace kestrune::test
