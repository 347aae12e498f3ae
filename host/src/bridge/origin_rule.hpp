#pragma once
// Which page the host answers: the rule every web view layer applies before it dispatches a bridge
// message or sends a page event.
#include <string_view>

namespace ravelin::bridge {

// True when both the address the view last committed and the one it reports now belong to
// `page_origin`. The committed address alone would let a page of ours that has just asked for a
// navigation elsewhere keep talking; the current address alone would let a remote page that has
// just asked for a navigation to our origin slip a message in before the new page commits. An empty
// address (nothing committed yet) never qualifies.
bool may_answer(std::string_view committed, std::string_view current, std::string_view page_origin);

}  // namespace ravelin::bridge
