#pragma once
// Which page the command bridge talks to. Plain C++, shared by every web view layer.
#include <string_view>

namespace ravelin::bridge {

// Whether the bridge may answer a message of the view, or deliver an event to it: only when both the
// address the view last committed (recorded when the load committed) and its current address are of
// `page_origin` ("scheme://host[:port]"). The current address alone is not enough: while a remote
// page waits for a navigation to the page origin that it asked for, the current address already
// names the page origin, yet the remote page is still the document that runs and could post.
// Equally, a committed page-origin page whose view is on its way elsewhere is answered no more.
// An empty address (nothing committed yet) never qualifies.
bool page_may_use_bridge(std::string_view committed, std::string_view current, std::string_view page_origin);

}  // namespace ravelin::bridge
