// soap/method_contract.cpp: the request elements of every CT method. Constant data; any thread.
#include "soap/method_contract.h"

#include <string.h>

namespace {

// Describes, as constant tables, which elements each CT method reads, and finds a method's
// description by name. The data has three layers: element constants with name, shape and text;
// per-method lists that point to those constants and mark the required ones; and
// WSQL_MethodContracts, which ties a method name to a summary and a list. WSQL_FindMethodContract
// returns an entry of the last, from which a caller follows the pointers down. No request is
// tested here: code such as MethodChecks and WSQL_SetupGetMethod applies the rules, so a rule
// changed there has to be changed here by hand.
typedef WSQL_ContractElement E;

// Elements shared by several methods; each method below lists the ones it reads.
const E kUserid = {"userid", WSQL_SHAPE_TEXT, false,
                   "User ID the hub checks the request against (at most 16 characters)."};
const E kPassword = {"password", WSQL_SHAPE_TEXT, false,
                     "Password of that user (at most 16 characters)."};
const E kHub = {"hub", WSQL_SHAPE_TEXT, false,
                "Alias of the hub that serves the request; the hub of this service when absent."};
// CT_Get's setup looks an object up with GetTableByObject and a table name with GetTable, so the
// two names are not interchangeable.
const E kObject = {"object", WSQL_SHAPE_TEXT, false,
                   "Object name of the table to read, as the attribute files name it (Demo_CPU); "
                   "wins over table."};
const E kTable = {"table", WSQL_SHAPE_TEXT, false,
                  "Qualified table name (KDM.DEMOCPU, O4SRV.ISITSTSH)."};
const E kTarget = {"target", WSQL_SHAPE_TEXT, false,
                   "Managed system or node list to address (demo1:DM, *DEMO_SYSTEMS, *ALL)."};
const E kTargets = {"targets", WSQL_SHAPE_TEXT, false,
                    "The same as target; read instead of target when both are given."};
// The three parts are separated by semicolons: BUSY;GT;50 keeps a row with BUSY 51 and drops one
// with 50. In CT_Get's setup a column the catalog does not know gives status 400.
const E kFilter = {"filter", WSQL_SHAPE_FILTER, true,
                   "Condition COLUMN;OP;VALUE on a column name (BUSY;GT;50), OP one of EQ NE GT GE "
                   "LT LE LIKE AND OR; every filter must hold."};
// CT_Get's setup converts the attribute name to its column-name form before the catalog lookup,
// which it does not do for a plain filter's name.
const E kAfilter = {"afilter", WSQL_SHAPE_FILTER, true,
                    "Condition ATTRIBUTE;OP;VALUE on an attribute name (Busy_Percent;GT;50); read "
                    "only when no filter is given."};
const E kColumn = {"column", WSQL_SHAPE_TEXT, true,
                   "Column to return, by its column name (BUSY); all of them when none is named."};
const E kAttribute = {"attribute", WSQL_SHAPE_TEXT, true,
                      "Attribute to return as OBJECT.ATTRIBUTE (Demo_CPU.Busy_Percent); read only "
                      "when no column is given."};
// With history, CT_Get's setup accepts WRITETIME as a column and Write_Time as an attribute
// without asking the catalog.
const E kHistory = {"history", WSQL_SHAPE_YESNO, false,
                    "Y reads the table's history (with Write_Time) instead of its current rows."};
// Shares the name results with kResultsPacked, but here it is a switch for the reply and there it
// is the data itself. A list must pick the one that fits its method.
const E kResultsParse = {"results", WSQL_SHAPE_TEXT, false,
                         "parse expands packed RESULTS columns into tables."};
const E kParma = {"parma", WSQL_SHAPE_PARMA, true,
                  "Setting NAME;VALUE passed to the hub's data server (at most 10)."};
const E kAction = {"action", WSQL_SHAPE_TEXT, false,
                   "What to do with the table: start (read), insert, update, delete or events."};
const E kSql = {"sql", WSQL_SHAPE_TEXT, false,
                "A statement in the hub's SQL, run as given instead of a generated select."};
const E kThrunode = {"thrunode", WSQL_SHAPE_TEXT, false,
                     "Server through which the hub reaches the target."};
const E kXsl = {"xsl", WSQL_SHAPE_TEXT, false,
                "Style sheet named in the reply's processing instruction."};
const E kRow = {"row", WSQL_SHAPE_ROW, false,
                "Values to insert or update: column children, each with its name attribute."};
const E kPersist = {"PersistRequest", WSQL_SHAPE_TEXT, false,
                    "Present (any value): keep the request for later fetches; the reply's TABLE "
                    "carries its handle."};
const E kHandle = {"handle", WSQL_SHAPE_TEXT, false, "Handle of a kept request to fetch again."};
// One of four constants whose element is called name: a situation here, a situation or policy for
// activation, the threshold's situation, and SITNAME for CT_Action. The element name alone does
// not tell the meaning; the method's list does.
const E kSituation = {"name", WSQL_SHAPE_TEXT, false, "Situation name (Demo_Disk_Low)."};
const E kOrigin = {"source", WSQL_SHAPE_TEXT, false,
                   "Origin node the situation is about (demo1:DM)."};
const E kItem = {"item", WSQL_SHAPE_TEXT, false,
                 "Display item that tells events of one situation on one node apart (/tmp)."};
const E kAlertType = {"type", WSQL_SHAPE_TEXT, false, "sampled (0), pure (1) or meta (2)."};
// Markup here, since it may hold child elements; the console message's data, kMessage, is plain
// text.
const E kAlertData = {"data", WSQL_SHAPE_MARKUP, false,
                      "Text of the event, or elements OBJECT.ATTRIBUTE holding values the event "
                      "is about."};
// Both conditions span several elements, which the required flag cannot express, so the lists mark
// results, timestamp and data optional and MethodChecks enforces the combination.
const E kResultsPacked = {"results", WSQL_SHAPE_TEXT, false,
                          "The whole packed RESULTS value, written as given; needs timestamp and "
                          "excludes data."};
// The digits add up as one for C, two each for YY, MM, DD, HH, MM and SS, and three for mmm: 1 +
// 12 + 3 = 16. The first MM is the month, the second the minute.
const E kTimestamp = {
    "timestamp", WSQL_SHAPE_TEXT, false,
    "Local time stamp of the event, 16 digits CYYMMDDHHMMSSmmm; now when absent."};
// MethodChecks reads the value with atol and only for CT_Acknowledge, so letters behind the
// number, as in 30min, are ignored by the check.
const E kExpire = {"expire", WSQL_SHAPE_TEXT, false,
                   "Units until the acknowledgement expires and the event is raised again "
                   "(above 0)."};
const E kObjectName = {"name", WSQL_SHAPE_TEXT, false, "Situation or policy to start or stop."};
// When it is absent, WSQL_ActivationDefaults fills the NODEL column with the hub's own name.
const E kObjectNode = {"source", WSQL_SHAPE_TEXT, false,
                       "Node or node list to start or stop it on; the hub when absent."};
// MethodChecks tests only that type is present; the word itself is not compared there.
const E kObjectType = {"type", WSQL_SHAPE_TEXT, false, "situation or policy."};
const E kMessage = {"data", WSQL_SHAPE_TEXT, false, "Text of the console message."};
const E kSeverity = {"severity", WSQL_SHAPE_TEXT, false, "Severity of the console message."};
const E kCategory = {"category", WSQL_SHAPE_TEXT, false, "Category of the console message."};
const E kThresholdSituation = {"name", WSQL_SHAPE_TEXT, false,
                               "Situation whose threshold changes."};
// Without overrides it is valid only as a pair with keyvalue; either one alone is refused. The
// attribute is turned into a column of the table that object names.
const E kKeyname = {"keyname", WSQL_SHAPE_TEXT, false,
                    "OBJECT.ATTRIBUTE whose value selects the rows the override applies to."};
const E kKeyvalue = {"keyvalue", WSQL_SHAPE_TEXT, false, "The value of keyname that selects them."};
const E kThresholdname = {"thresholdname", WSQL_SHAPE_TEXT, false,
                          "OBJECT.ATTRIBUTE compared with the threshold."};
const E kThresholdvalue = {"thresholdvalue", WSQL_SHAPE_TEXT, false, "The new threshold."};
// Written with the column of thresholdname, so it has no attribute element of its own.
const E kThresholddefault = {"thresholddefault", WSQL_SHAPE_TEXT, false,
                             "Threshold for the rows keyname does not select."};
// Replaces the single-value elements in the command. It is copied in as XML rather than as text,
// so it has to be well-formed inside the one overrides element that the command supplies.
const E kOverrides = {"overrides", WSQL_SHAPE_MARKUP, false,
                      "Overrides written out in full as situation elements, instead of the "
                      "single-value elements."};
const E kActionName = {"name", WSQL_SHAPE_TEXT, false,
                       "Situation name passed to the data server as SITNAME."};
const E kSubRequest = {"request", WSQL_SHAPE_REQUEST, true,
                       "One part of the document: a CT_Get, CT_Redirect, execute, attach or insert "
                       "element; id wraps its output in an XML element."};
const E kRouted = {"request", WSQL_SHAPE_REQUEST, true,
                   "A SOAP-ENV:Envelope to forward to the server named by the endpoint attribute."};
const E kStylesheet = {"stylesheet", WSQL_SHAPE_TEXT, false,
                       "Style sheet of the file directory applied to the assembled document."};
const E kPrefix = {"prefix", WSQL_SHAPE_TEXT, false,
                   "File of the file directory written before the document."};
const E kSuffix = {"suffix", WSQL_SHAPE_TEXT, false,
                   "File of the file directory written after the document."};
const E kExportFile = {"filename", WSQL_SHAPE_TEXT, false,
                       "File the document is written to, in the file directory unless it holds "
                       "a /; $yymmdd$ and the like insert the date."};
const E kWarehouse = {"warehouse", WSQL_SHAPE_TEXT, false,
                      "Present (any value): hand the document to the warehouse instead of a file."};
const E kMailServer = {"server", WSQL_SHAPE_TEXT, false, "Mail server host[:port]."};
const E kSender = {"sender", WSQL_SHAPE_TEXT, false, "Sender address."};
const E kReceiver = {"receiver", WSQL_SHAPE_TEXT, false, "Receiver address."};
const E kSubject = {"subject", WSQL_SHAPE_TEXT, false, "Subject line."};
const E kMailMessage = {"message", WSQL_SHAPE_TEXT, false,
                        "Text written before every table of the document."};
const E kAttachmentTitle = {"attachmenttitle", WSQL_SHAPE_TEXT, false,
                            "Name of the attached document."};
const E kAffinityId = {"id", WSQL_SHAPE_KEY, false,
                       "Affinity to look up; match=\"subset\" returns every entry it covers."};
const E kProduct = {"product", WSQL_SHAPE_TEXT, false, "Product code whose entries to list."};
const E kText = {"text", WSQL_SHAPE_TEXT, false, "Entry text to look up."};
const E kResid = {"resid", WSQL_SHAPE_TEXT, false, "Resource id to look up."};
// The same element name as kExportFile with the opposite direction: this file is read, that one is
// written.
const E kExecuteFile = {"filename", WSQL_SHAPE_TEXT, false,
                        "File of the file directory holding a stored SOAP request."};

// The flag is kept beside the pointer and not in the element, so one constant can be required in
// one method and optional in another: kOrigin is required for CT_Alert and optional for CT_Reset.
typedef WSQL_MethodElement M;
// A null element ends a list. The lists carry no length, so a list without this entry would send a
// reader past its end.
const M kEnd = {nullptr, false};

// Nothing is marked required. A missing target is completed to NODELIST=*ALL by
// WSQL_SetupGetMethod, and the table is looked up there only when columns or filters are named.
const M kGet[] = {{&kUserid, false},   {&kPassword, false},
                  {&kObject, false},   {&kTable, false},
                  {&kTarget, false},   {&kTargets, false},
                  {&kFilter, false},   {&kAfilter, false},
                  {&kColumn, false},   {&kAttribute, false},
                  {&kHistory, false},  {&kResultsParse, false},
                  {&kParma, false},    {&kAction, false},
                  {&kRow, false},      {&kSql, false},
                  {&kThrunode, false}, {&kXsl, false},
                  {&kHub, false},      {&kPersist, false},
                  {&kHandle, false},   kEnd};
// The two required elements are the ones MethodChecks refuses an alert without.
const M kAlert[] = {{&kUserid, false},
                    {&kPassword, false},
                    {&kSituation, true},
                    {&kOrigin, true},
                    {&kItem, false},
                    {&kAlertType, false},
                    {&kAlertData, false},
                    {&kResultsPacked, false},
                    {&kTimestamp, false},
                    {&kHub, false},
                    kEnd};
// The elements of kStatusChange plus expire.
const M kAcknowledge[] = {{&kUserid, false},
                          {&kPassword, false},
                          {&kSituation, true},
                          {&kOrigin, false},
                          {&kItem, false},
                          {&kExpire, false},
                          {&kAlertData, false},
                          {&kResultsPacked, false},
                          {&kTimestamp, false},
                          {&kHub, false},
                          kEnd};
// Shared by CT_Reset and CT_Resurface, so a change here alters both.
const M kStatusChange[] = {{&kUserid, false},        {&kPassword, false},
                           {&kSituation, true},      {&kOrigin, false},
                           {&kItem, false},          {&kAlertData, false},
                           {&kResultsPacked, false}, {&kTimestamp, false},
                           {&kHub, false},           kEnd};
const M kSqlMethod[] = {
    {&kUserid, false}, {&kPassword, false}, {&kSql, false},    {&kTarget, false},
    {&kHub, false},    {&kPersist, false},  {&kHandle, false}, kEnd};
const M kWto[] = {{&kUserid, false},
                  {&kPassword, false},
                  {&kMessage, true},
                  {&kSeverity, false},
                  {&kCategory, false},
                  {&kHub, false},
                  kEnd};
// Shared by CT_Activate and CT_Deactivate; the required name and type match the tests in
// objectChecks.
const M kActivation[] = {{&kUserid, false},
                         {&kPassword, false},
                         {&kObjectName, true},
                         {&kObjectType, true},
                         {&kObjectNode, false},
                         {&kHub, false},
                         kEnd};
// Nothing is marked required, because what is needed depends on the rest: a target in either case,
// and then either overrides or all of name, thresholdname and thresholdvalue. Without overrides,
// object is needed too, to turn attribute names into columns.
const M kThresholds[] = {{&kUserid, false},
                         {&kPassword, false},
                         {&kTarget, false},
                         {&kTargets, false},
                         {&kThresholdSituation, false},
                         {&kThresholdname, false},
                         {&kThresholdvalue, false},
                         {&kKeyname, false},
                         {&kKeyvalue, false},
                         {&kThresholddefault, false},
                         {&kOverrides, false},
                         {&kObject, false},
                         {&kHub, false},
                         kEnd};
const M kLogin[] = {{&kUserid, false}, {&kPassword, false}, kEnd};
// Only action is required. Object and table are alternatives, and WSQL_SetupGetMethod neither adds
// a default target for this method nor refuses a table the catalog lacks.
const M kActionMethod[] = {{&kUserid, false},
                           {&kPassword, false},
                           {&kAction, true},
                           {&kObject, false},
                           {&kTable, false},
                           {&kTarget, false},
                           {&kTargets, false},
                           {&kActionName, false},
                           {&kFilter, false},
                           {&kAfilter, false},
                           {&kColumn, false},
                           {&kAttribute, false},
                           {&kRow, false},
                           {&kParma, false},
                           {&kHistory, false},
                           {&kHub, false},
                           {&kPersist, false},
                           {&kHandle, false},
                           kEnd};
// filename and warehouse are alternative destinations, so neither can be marked required alone.
const M kExport[] = {{&kUserid, false},     {&kPassword, false},  {&kSubRequest, false},
                     {&kExportFile, false}, {&kWarehouse, false}, {&kStylesheet, false},
                     {&kPrefix, false},     {&kSuffix, false},    kEnd};
// Serves both spellings of the method name. Server, sender and receiver are required, while the
// parts of the document stay optional.
const M kEmail[] = {{&kUserid, false},
                    {&kPassword, false},
                    {&kMailServer, true},
                    {&kSender, true},
                    {&kReceiver, true},
                    {&kSubject, false},
                    {&kMailMessage, false},
                    {&kAttachmentTitle, false},
                    {&kSubRequest, false},
                    {&kStylesheet, false},
                    {&kPrefix, false},
                    {&kSuffix, false},
                    kEnd};
const M kAffinity[] = {{&kUserid, false},
                       {&kPassword, false},
                       {&kAffinityId, false},
                       {&kProduct, false},
                       {&kText, false},
                       {&kResid, false},
                       kEnd};
// Takes kRouted where kExport and kEmail take kSubRequest, though the client writes request in
// both cases.
const M kRedirect[] = {{&kUserid, false},
                       {&kPassword, false},
                       {&kRouted, false},
                       {&kStylesheet, false},
                       {&kPrefix, false},
                       {&kSuffix, false},
                       kEnd};
const M kExecute[] = {{&kUserid, false}, {&kPassword, false}, {&kExecuteFile, true}, kEnd};

}  // namespace

// CT_EMail and CT_Email need an entry each because the lookup is case-sensitive. The flag is true
// for CT_Get, CT_SQL and CT_Action, the same three methods whose lists hold PersistRequest and
// handle.
const WSQL_MethodContract WSQL_MethodContracts[] = {
    {"CT_EMail", "Assembles a document from its requests and mails it.", false, kEmail},
    {"CT_Email", "Assembles a document from its requests and mails it (the same as CT_EMail).",
     false, kEmail},
    {"CT_Affinity", "Looks entries of the affinity table up by id, product, text or resource id.",
     false, kAffinity},
    {"CT_Export",
     "Assembles a document from its requests and writes it to a file or the "
     "warehouse.",
     false, kExport},
    {"CT_Redirect",
     "Forwards SOAP requests to other servers and returns the bodies of their "
     "answers.",
     false, kRedirect},
    {"CT_Execute", "Runs the SOAP request stored in a file of the file directory.", false,
     kExecute},
    {"CT_Get",
     "Reads the current rows, or the history, of a table of the hub or of its managed "
     "systems; with an action, inserts, updates or deletes instead.",
     true, kGet},
    {"CT_Alert", "Raises a situation event on an origin node.", false, kAlert},
    {"CT_Acknowledge", "Acknowledges a raised situation event, optionally until it expires.", false,
     kAcknowledge},
    {"CT_Reset", "Closes a raised situation event.", false, kStatusChange},
    {"CT_Resurface", "Raises an acknowledged situation event again.", false, kStatusChange},
    {"CT_SQL", "Runs a statement in the hub's SQL as given.", true, kSqlMethod},
    {"CT_WTO", "Writes a message to the hub's console log.", false, kWto},
    {"CT_Activate", "Starts a situation or policy on a node.", false, kActivation},
    {"CT_Deactivate", "Stops a situation or policy on a node.", false, kActivation},
    {"CT_Thresholds", "Overrides a situation's threshold on a target.", false, kThresholds},
    {"CT_Login",
     "Log-on of the query-string pages (action=login); posted as SOAP it is refused "
     "with the fault \"Invalid or missing CT method in string.\"",
     false, kLogin},
    {"CT_Action", "Runs an action (start, insert, delete or events) on a table.", true,
     kActionMethod},
};

// Taken from the initializer, at present 18 entries, so an added method is found without touching
// a count.
const size_t WSQL_MethodContractCount =
    sizeof WSQL_MethodContracts / sizeof WSQL_MethodContracts[0];

const WSQL_MethodContract* WSQL_FindMethodContract(const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < WSQL_MethodContractCount; i++) {
    // The match is exact: CT_Get is found, ct_get gives null. The result points into the constant
    // table and must not be freed.
    if (strcmp(WSQL_MethodContracts[i].method, name) == 0) return &WSQL_MethodContracts[i];
  }
  return nullptr;
}
