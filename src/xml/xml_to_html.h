// The transformation component: turns one XML document into HTML with an XSLT stylesheet.
// Assigning a document analyses it (root namespace, form code, system code, schema version,
// tax-office code), works out the names of its stylesheet and schema, finds them in the buffer
// folder or the read-only folder or learns their addresses from the page its namespace names,
// optionally validates it, and HTML() transforms it.
//
// Everything the component reports goes into the XML layer's error list. Its calls come from
// one thread; `isWork` and `isTransforming` only keep that thread from re-entering. Its buffer
// and read-only folders are its own: each call works in them (an XmlFolderScope), and its
// threads are handed them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xml/transform_threads.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

class TXMLToHTML {
 public:
  // A counted user of the XML layer while it lives; its folders start as those of the calling
  // thread's operation, the buffer folder the layer's default one when that has none.
  TXMLToHTML();
  ~TXMLToHTML();
  TXMLToHTML(const TXMLToHTML&) = delete;
  TXMLToHTML& operator=(const TXMLToHTML&) = delete;

  // ---- Properties ----
  std::string BufferDir() const;
  // Empty, or a folder that cannot be made, gives the layer's default buffer folder.
  void SetBufferDir(const std::string& value);
  std::string ReadOnlyDir() const;
  // A missing folder empties it.
  void SetReadOnlyDir(const std::string& value);
  bool MakeJpkUpo() const { return FMakeJpkUpo; }
  // Receipt mode: the stylesheet comes from the buffer or read-only folder or a module
  // resource, never from the web. Setting it also clears RemoveBlancNode and ValidateInData.
  void SetMakeJpkUpo(bool value);
  bool SaveResToFile() const { return fSaveResToFile; }
  void SetSaveResToFile(bool value) { fSaveResToFile = value; }
  bool RemoveBlancNode() const { return fRemoveBlanc; }
  void SetRemoveBlancNode(bool value) { fRemoveBlanc = value; }
  bool ValidateInData() const { return fValidateInData; }
  void SetValidateInData(bool value) { fValidateInData = value; }
  bool IgnoreParseErrors() const { return FIgnoreParseErrors; }
  void SetIgnoreParseErrors(bool value) { FIgnoreParseErrors = value; }

  const std::string& KodSystemowy() const { return fKodSystemowy; }
  const std::string& WersjaSchemy() const { return fWersjaSchemy; }
  const std::string& XsdFileName() const { return xsd_FileName; }
  // The schema's second cache name, made from the form code rather than the system code.
  const std::string& XsdFormCodeFileName() const { return xsd_FormCodeFileName; }
  const std::string& URLPath() const { return fHref; }
  const std::string& KodUS() const { return fKodUS; }
  int32_t ErrCount() const;
  std::string ErrTx() const;

  const std::string& XML() const { return FXML; }
  // Prepares the document (UTF-8 text).
  void SetXML(const std::string& value);
  // Like SetXML, with the schema given as a file path or a web address.
  void SetXMLEx(const std::string& value, const std::string& xsdFilePathOrURL);

  // The HTML (UTF-8) of the prepared document, or the error list's text. The stylesheet may
  // be empty (the one the document's names point at), a file path or a web address.
  std::string HTML(const std::string& xslFilePathOrURL);
  // The same on a thread of its own (earlier threads are asked to stop); the result arrives
  // through OnEndTransform on the calling thread's loop. Without a prepared document the end
  // event runs at once.
  void RunTransform(const std::string& xslFilePathOrURL);
  const TEndTransformEvent& OnEndTransform() const { return FEndTransformEvent; }
  void SetOnEndTransform(TEndTransformEvent handler) { FEndTransformEvent = std::move(handler); }
  // Threads of this component (running, or finished and not yet joined).
  int ThreadCount() const { return ThreadManager->Count(); }
  // Stops the preparation and every thread of the component; no end event follows.
  void Cancel();

  // The built-in stylesheet that drops every element without a child node (used for
  // RemoveBlancNode); `indent` is the xsl:output indent value.
  static std::string EmptyElementFilter(const std::string& indent);

 private:
  void Prepare(const std::string& value, const std::string* xsdFilePathOrURL);
  void ResetDocument();
  bool LoadDocument(const std::string& value);
  std::string ReadKodUS() const;
  bool FindStylesheetAndSchemaUrls(bool report);
  bool FindSchemaFile();
  bool PrepareStylesheet(std::string& path);
  // The receipt stylesheet of the read-only folder or of the module's resources.
  bool ShippedStylesheet(std::string& path) const;
  bool Download(const std::string& address, const std::string& target);
  bool FetchSchema(const std::string& address);
  bool ValidateDocument();
  bool Transform(const std::string& stylesheetPath, const std::string& stylesheetText,
                 const std::string& sourceText, bool toFile, std::string& output);
  std::string ResultFileName(const std::string& stylesheetPath) const;

  XmlFolders folders_;
  std::string xsl_FileName;
  std::string xsd_FileName;
  std::string xsd_FormCodeFileName;
  std::string xsl_URL;
  std::string xsd_URL;
  std::vector<std::string> FNsList;
  std::string FXML;
  std::string fHref;
  std::string fKodFormularza;
  std::string fKodSystemowy;
  std::string fWersjaSchemy;
  std::string fKodUS;
  bool IsConnected = false;
  bool InDataOk = false;
  bool fRemoveBlanc = false;
  bool fSaveResToFile = false;
  bool isWork = false;
  bool isTransforming = false;
  bool fValidateInData = false;
  std::string fxslFilePathOrURL;
  std::string fxsdFilePathOrURL;
  bool FMakeJpkUpo = false;
  bool FIgnoreParseErrors = false;
  TEndTransformEvent FEndTransformEvent;
  std::unique_ptr<TThreadManager> ThreadManager = std::make_unique<TThreadManager>();
};

}  // namespace qerlin::xml
