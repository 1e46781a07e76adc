/*
 * Produces the SQL text for the statistics tables by putting table and column names into fixed
 * templates. SQL parameters cannot stand for such names, so fill() inserts them as text, while the
 * values stay as ?1 and ?2 for the caller to bind. The names come only from the constants here,
 * which matters because nothing is quoted or escaped.
 */
#include "analytics/statements.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace analytics::statements {

namespace {

constexpr std::string_view kFileTypeTable = "file_type_stats";
constexpr std::string_view kFileTypeColumn = "file_type";
constexpr std::string_view kCountColumn = "count";
constexpr std::string_view kLastCompressedColumn = "last_compressed_at";
constexpr std::string_view kTotalsTable = "total_stats";
constexpr std::string_view kMetricColumn = "metric_id";
constexpr std::string_view kValueColumn = "value";

constexpr std::string_view kListingTemplate = "SELECT {a}, {b} FROM {table} ORDER BY {b} DESC";
// SUM over no rows is NULL, which COALESCE turns into 0.
constexpr std::string_view kCountSumTemplate = "SELECT COALESCE(SUM({b}), 0) FROM {table}";
constexpr std::string_view kMetricReadTemplate = "SELECT COALESCE({v}, 0) FROM {table} WHERE {k} = ?1";
// ON CONFLICT needs a unique constraint on the type column. A new type starts at 1; an existing
// count of 4 becomes 5.
constexpr std::string_view kTypeUpsertTemplate =
    "INSERT INTO {table} ({t}, {c}, {at})\n"
    "             VALUES (?1, 1, ?2)\n"
    "             ON CONFLICT({t}) DO UPDATE SET\n"
    "                {c} = {c} + 1,\n"
    "                {at} = ?2";
// ?2 is both the starting value and the increment: adding 300 to a missing metric stores 300, and
// adding 200 then makes 500.
constexpr std::string_view kMetricAddTemplate =
    "INSERT INTO {table} ({k}, {v}) VALUES (?1, ?2)\n"
    "             ON CONFLICT({k}) DO UPDATE SET {v} = {v} + ?2";

// Replaces every "{name}" of the template by its value.
std::string fill(std::string_view tmpl, std::initializer_list<std::pair<std::string_view, std::string_view>> names) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      const auto close = tmpl.find('}', i);
      const auto key = tmpl.substr(i + 1, close - i - 1);
      bool replaced = false;
      for (const auto& [name, value] : names) {
        if (name == key) {
          out += value;
          // Continues after the closing brace, so inserted text is not scanned again for
          // placeholders. In the count_sum() template "SUM({b})" becomes "SUM(count)".
          i = close + 1;
          replaced = true;
          break;
        }
      }
      if (!replaced) out += tmpl[i++];  // not a placeholder of ours: copied as it is
    } else {
      out += tmpl[i++];
    }
  }
  return out;
}

}  // namespace

std::string listing() {
  return fill(kListingTemplate, {{"a", kFileTypeColumn}, {"b", kCountColumn}, {"table", kFileTypeTable}});
}

std::string count_sum() { return fill(kCountSumTemplate, {{"b", kCountColumn}, {"table", kFileTypeTable}}); }

std::string metric_read() {
  return fill(kMetricReadTemplate, {{"v", kValueColumn}, {"table", kTotalsTable}, {"k", kMetricColumn}});
}

std::string type_upsert() {
  return fill(kTypeUpsertTemplate,
              {{"table", kFileTypeTable}, {"t", kFileTypeColumn}, {"c", kCountColumn}, {"at", kLastCompressedColumn}});
}

std::string metric_add() {
  return fill(kMetricAddTemplate, {{"table", kTotalsTable}, {"k", kMetricColumn}, {"v", kValueColumn}});
}

}  // namespace analytics::statements
