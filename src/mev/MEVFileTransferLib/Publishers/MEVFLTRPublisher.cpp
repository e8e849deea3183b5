/*
 * Turns the events of a transfer into values and an end on one subject, to which subscribers are
 * attached directly. Success sends its value and then the finished end; a failure sends an end
 * alone, after the error has gone through the exceptions mapper.
 */
#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRExceptionsMapper.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"

namespace mev {

using platform::streams::Completion;

void MEVFLTRPublisher::receive(
    std::shared_ptr<platform::streams::Subscriber<MEVFLTRTransferResult>> subscriber) {
  subject.receive(std::move(subscriber));
}

void MEVFLTRPublisher::sendProgress(std::int64_t bytes, std::int64_t totalBytesExpected) {
  subject.send(MEVFLTRTransferResult::ongoing({bytes, totalBytesExpected, true}));
}

void MEVFLTRPublisher::sendSuccess(std::int64_t totalBytes, std::int64_t responseCode,
                                   std::optional<std::string> responseBody, Headers headers) {
  subject.send(MEVFLTRTransferResult::complete(
      {totalBytes, responseCode, std::move(responseBody), std::move(headers)}));
  // The end has to follow the value: once the stream has ended, a value would be ignored.
  subject.send(Completion::finished());
}

void MEVFLTRPublisher::sendComplete(MEVFLTRTransferComplete data) {
  subject.send(MEVFLTRTransferResult::complete(std::move(data)));
  subject.send(Completion::finished());
}

void MEVFLTRPublisher::sendFailure(const platform::AnyError& error) {
  subject.send(Completion::failure(mapErrorToMEVFLTRException(error)));
}

// Going through the virtual `sendFailure` lets a subclass's override handle this end too.
void MEVFLTRPublisher::sendStartOver() {
  sendFailure(MEVFLTRException::transferError());
}

}  // namespace mev
