/*
 * Turns MCP requests into calls of typed tool bodies and wraps what they return. tool_router()
 * joins the schema documents with the table in tool_entries() by position and files each pair
 * under the tool's name. The constructor stores that map, which list_tools and call_tool then only
 * read. A call goes from call_tool to the route's runner, a template instance that reads the
 * arguments, awaits the body and converts its record to JSON. Schemas, descriptions and
 * annotations have one copy that the routes point to, while the state is handed to each body by
 * value.
 */
#include "src/mcp/handler.h"

#include <array>
#include <utility>

#include "common/json/writer.h"
#include "src/mcp/data.h"
#include "src/mcp/tools.h"

namespace quorvane::mcp::handler {

namespace {

// The tool result of a body's record: the record as structured content and as one compact
// JSON text; both keep every object's members in byte order.
Json tool_result(Json record) {
  // The text has to be made before the return below moves the record into structuredContent;
  // afterwards there would be nothing left to write.
  std::string text = common::json::to_string(record);
  Json content = Json::array();
  content.push_back(Json{{"type", "text"}, {"text", std::move(text)}});
  return Json{{"content", std::move(content)}, {"isError", false}, {"structuredContent", std::move(record)}};
}

// A body that failed while running: the assistant reads why from the result itself (an
// error of the protocol would reach the client's code, never the model).
Json failed_result(std::string message) {
  Json content = Json::array();
  content.push_back(Json{{"type", "text"}, {"text", std::move(message)}});
  // There is no structuredContent, because a failed body has no record that could match the tool's
  // output schema.
  return Json{{"content", std::move(content)}, {"isError", true}};
}

// A tool with an argument record: the record is read before the body runs.
template <class Args, class Out, tools::Answer<Out> (*Body)(state::McpAppState, Args)>
boost::asio::awaitable<RpcResult> run_with_args(const QuorvaneMcp& handler, data::ToolCallContext call) {
  auto args = Args::from_tool_call(call);
  // Refused arguments leave as the reader's own protocol error, before the body has been called,
  // so a malformed write changes nothing.
  if (!args) co_return common::Err{std::move(args).error()};
  auto running = Body(handler.state(), std::move(*args));
  auto out = co_await std::move(running);
  // The message is all that goes on to the assistant from the body's error.
  if (!out) co_return failed_result(std::move(out).error().message);
  co_return tool_result(data::to_json(std::move(*out)));
}

// A tool without arguments: whatever the call carries is ignored.
template <class Out, tools::Answer<Out> (*Body)(state::McpAppState)>
boost::asio::awaitable<RpcResult> run_without_args(const QuorvaneMcp& handler, data::ToolCallContext) {
  auto running = Body(handler.state());
  auto out = co_await std::move(running);
  if (!out) co_return failed_result(std::move(out).error().message);
  co_return tool_result(data::to_json(std::move(*out)));
}

// What a tool does to the data, as MCP's tool annotations tell a client.
enum class Effect { Read, Write, IdempotentWrite, IdempotentDestructive };

struct ToolEntry {
  std::string_view description;
  ToolRun run;
  // Read is the default, so a tool that changes data must name its effect in the table; if it is
  // left out, clients are told that the tool is read-only.
  Effect effect = Effect::Read;
};

// These texts are constants with static storage. Descriptors hold views of them, not copies, and
// the views stay valid for the life of the process.
constexpr std::string_view kServerInfoDescription = "Returns the Quorvane MCP server name and version.";
constexpr std::string_view kGetSourceContextDescription =
    "Get a source's context: free-text instructions, imported OneTable model, the saved queries you can run "
    "with run_saved_query, and annotated-table summaries (visible tables only). Call this to orient before "
    "querying a source.";
constexpr std::string_view kListTablesDescription =
    "List the tables you may access on a source (only annotated tables unless the source exposes all). Each "
    "has its description.";
constexpr std::string_view kDescribeTableDescription =
    "Describe a table's schema (keys, GSIs/LSIs) with any annotated purposes. The table must be visible on the "
    "source.";
constexpr std::string_view kQueryDescription =
    "Query one table (optionally a secondary index) on a source by key condition. Results are tagged with the "
    "source and capped to protect context. To page through large results, set maxItems and pass the returned "
    "lastEvaluatedKey back as exclusiveStartKey on the next call.";
constexpr std::string_view kScanDescription =
    "Scan a whole table on a source (optionally filtered). Results are tagged with the source and capped. "
    "Prefer query or run_saved_query when possible. To page through large results, set maxItems and pass the "
    "returned lastEvaluatedKey back as exclusiveStartKey on the next call.";
constexpr std::string_view kGetItemDescription =
    "Get a single item by its primary key from a table on a source. Returns the item (or null) tagged with the "
    "source.";
constexpr std::string_view kBatchGetItemDescription =
    "Get multiple items by key from one table on a source (batched). Results are tagged with the source and "
    "capped.";
// The text names `query`, `params`, savedQueries and the paging members, so it has to change along
// with them. The handler test pins its length at 420 bytes, with the dash stored as three bytes of
// UTF-8.
constexpr std::string_view kRunSavedQueryDescription =
    "Run one of a source's saved queries (listed by get_source_context under savedQueries) on its table. Pass "
    "its id as `query`, and a value in `params` for every blank it lists \u2014 use \"\" to leave a blank empty "
    "(an empty sort-key blank widens the query). The key condition is built server-side from the table's key "
    "schema. Results are tagged and capped; to page, pass the returned lastEvaluatedKey back as "
    "exclusiveStartKey.";
constexpr std::string_view kPutItemDescription =
    "Put (insert/replace) an item into a table on a source. Requires a read-write source; denied on read-only "
    "sources.";
constexpr std::string_view kUpdateItemDescription =
    "Update an item by key in a table on a source. Requires a read-write source; denied on read-only.";
constexpr std::string_view kDeleteItemDescription =
    "Delete an item by key from a table on a source. Requires a read-write source; denied on read-only.";
constexpr std::string_view kBatchWriteItemDescription =
    "Batch put/delete items in one table on a source (chunked at 25 internally). Requires a read-write source; "
    "denied on read-only.";
constexpr std::string_view kListSourcesDescription =
    "List the database sources exposed to you. Pick a source before querying. Each is tagged local (sandbox) or "
    "remote (real data), with its read/write access. Always call this first.";

// In the order of schemas::tool_documents().
const std::array<ToolEntry, 14>& tool_entries() {
  using namespace data;
  // Position is the one link between a row and its tool's name and schemas: two swapped rows would
  // run one tool's body under the other's name. A new tool needs a row here, a document at the
  // same index and a larger array size. A row too many does not compile, but a row too few leaves
  // the last entry empty. The table is built once, on the first call, and shared from then on.
  static const std::array<ToolEntry, 14> entries{{
      {kServerInfoDescription, run_without_args<ServerInfoOutput, tools::server_info>},
      {kGetSourceContextDescription,
       run_with_args<SourceArg, sources::SourceContext, tools::get_source_context>},
      {kListTablesDescription, run_with_args<SourceOnlyArg, ListTablesOut, tools::list_tables>},
      {kDescribeTableDescription, run_with_args<TableArg, DescribeTableOut, tools::describe_table>},
      {kQueryDescription, run_with_args<QueryArgs, ItemsOut, tools::query>},
      {kScanDescription, run_with_args<ScanArgs, ItemsOut, tools::scan>},
      {kGetItemDescription, run_with_args<GetItemArgs, ItemOut, tools::get_item>},
      {kBatchGetItemDescription, run_with_args<BatchGetArgs, ItemsOut, tools::batch_get_item>},
      {kRunSavedQueryDescription, run_with_args<RunSavedQueryArgs, ItemsOut, tools::run_saved_query>},
      {kPutItemDescription, run_with_args<PutItemArgs, WriteOut, tools::put_item>, Effect::IdempotentWrite},
      {kUpdateItemDescription, run_with_args<UpdateItemArgs, WriteOut, tools::update_item>, Effect::Write},
      {kDeleteItemDescription, run_with_args<DeleteItemArgs, WriteOut, tools::delete_item>,
       Effect::IdempotentDestructive},
      {kBatchWriteItemDescription, run_with_args<BatchWriteArgs, BatchWriteOut, tools::batch_write_item>,
       Effect::IdempotentDestructive},
      {kListSourcesDescription, run_without_args<sources::SourceListOutput, tools::list_sources>},
  }};
  return entries;
}

// Reads change nothing and may be repeated; a put or a delete repeated leaves the table as
// the first left it (a batch holds only puts and deletes); an update's expression may add
// again. Deletes and batches (which may delete) destroy data; a put or update only changes it.
Json annotations_of(Effect effect) {
  if (effect == Effect::Read) return Json{{"readOnlyHint", true}, {"idempotentHint", true}, {"destructiveHint", false}};
  const bool destructive = effect == Effect::IdempotentDestructive;
  // Write matches neither test, so update_item is announced with both flags false, while
  // IdempotentDestructive matches both.
  const bool idempotent = effect == Effect::IdempotentWrite || effect == Effect::IdempotentDestructive;
  return Json{{"readOnlyHint", false}, {"destructiveHint", destructive}, {"idempotentHint", idempotent}};
}

// The three pointers must not be null; tool_router() sets them all. The schemas and annotations
// are copied into the answer, so a client's list never aliases the shared ones.
Json descriptor_json(const ToolDescriptor& tool) {
  return Json{{"name", tool.name},
              {"description", tool.description},
              {"inputSchema", Json(*tool.input_schema)},
              {"outputSchema", Json(*tool.output_schema)},
              {"annotations", *tool.annotations}};
}

}  // namespace

// The routes do not depend on the state: a runner gets it from the handler it is called with, so
// the registry can be built from a static function.
QuorvaneMcp::QuorvaneMcp(state::McpAppState state) : state_(std::move(state)), registry_(tool_router()) {}

ToolRegistry QuorvaneMcp::tool_router() {
  ToolRegistry registry;
  auto documents = schemas::tool_documents();
  const auto& entries = tool_entries();
  // Descriptors keep the addresses of these elements, so the vector must never change once it is
  // filled. Being static, it is filled once, and every later registry points into the same one.
  static const std::vector<Json> annotations = [&entries] {
    std::vector<Json> out;
    for (const ToolEntry& e : entries) out.push_back(annotations_of(e.effect));
    return out;
  }();
  // The index also reads `entries` and `annotations`, so there must be no more documents than the
  // 14 rows of the table.
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const auto& doc = documents[i];
    Route route{ToolDescriptor{doc.name, entries[i].description, doc.input, doc.output, &annotations[i]},
                entries[i].run};
    registry.insert_or_assign(std::string(doc.name), std::move(route));
  }
  return registry;
}

// The map compares with std::less<>, so a view can be looked up without building a string. Names
// match exactly, including case, and an unknown one gives null. The pointer leads into this
// handler's registry and is good for as long as the handler lives.
const ToolDescriptor* QuorvaneMcp::get_tool(std::string_view name) const {
  auto it = registry_.find(name);
  return it == registry_.end() ? nullptr : &it->second.tool;
}

boost::asio::awaitable<RpcResult> QuorvaneMcp::initialize(Json params) {
  // An unsupported or unreadable version is no error: the answer names one that is supported and
  // the client decides whether to go on. Asking for 2099-01-01 gives 2025-11-25.
  Json result = {{"protocolVersion", transport::negotiate_protocol_version(params)},
                 {"capabilities", {{"tools", Json::object()}}},
                 {"serverInfo", {{"name", kLayerName}, {"version", kLayerVersion}}}};
  co_return result;
}

// The request's parameters, a paging cursor included, are ignored: the whole list goes out in one
// answer.
boost::asio::awaitable<RpcResult> QuorvaneMcp::list_tools(Json) {
  // The registry is a map by name, so the list comes out in byte order of the names.
  Json tools = Json::array();
  for (const auto& [name, route] : registry_) tools.push_back(descriptor_json(route.tool));
  co_return Json{{"tools", std::move(tools)}};
}

boost::asio::awaitable<RpcResult> QuorvaneMcp::call_tool(Json params) {
  // Stays null for parameters that are no object, a missing name, a name that is not a string and
  // an unknown name, so all four get the same error below.
  const ToolRun* run = nullptr;
  if (params.is_object()) {
    auto name = params.find("name");
    // The type is checked first because get_ref throws on a value that is not a string.
    if (name != params.end() && name->is_string()) {
      auto it = registry_.find(name->get_ref<const std::string&>());
      if (it != registry_.end()) run = &it->second.run;
    }
  }
  if (run == nullptr) co_return common::Err{RpcError{kInvalidParams, std::string(kToolNotFound)}};
  // The presence of the member is enough, whatever its value. This comes after the name check, so
  // an unknown tool called with a task is reported as not found.
  if (params.contains("task")) co_return common::Err{RpcError{kInvalidParams, std::string(kTaskNotSupported)}};

  data::ToolCallContext call;
  // `params` is this coroutine's own copy, so the arguments can be moved out of it; `run` points
  // into the registry and is not affected. Without the member the context keeps its default, and
  // the tool's reader decides whether that will do.
  if (auto arguments = params.find("arguments"); arguments != params.end()) call.arguments = std::move(*arguments);
  auto running = (*run)(*this, std::move(call));
  auto answer = co_await std::move(running);
  co_return answer;
}

// Hold the returned pointer until a started call has finished: the running coroutines refer to the
// handler without owning it.
std::shared_ptr<transport::SessionHandler> make_session_handler(state::McpAppState state) {
  return std::make_shared<QuorvaneMcp>(std::move(state));
}

}  // namespace quorvane::mcp::handler
