#include "api/red_or_blue_classifier/red_or_blue_classifier.hpp"

namespace velmor::api::red_or_blue_classifier {

void RedOrBlueClassifier::dispatch_web_page_action(const RootContext&, const WebPageAction&) {}

void RedOrBlueClassifier::on_server_event(const RootContext&, const ServerEvent&) {}

}  // namespace velmor::api::red_or_blue_classifier
