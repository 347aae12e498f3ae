/*
 * Requires both addresses to match the page origin; one that cannot be split, such as an empty
 * one, fails.
 */
#include "bridge/origin_rule.hpp"

#include "bridge/page_script.hpp"

namespace ravelin::bridge {

bool may_answer(std::string_view committed, std::string_view current, std::string_view page_origin) {
    return is_of_origin(committed, page_origin) && is_of_origin(current, page_origin);
}

}  // namespace ravelin::bridge
