// The interfaces through which the message-bus host and the plug-in call each
// other. The method order of each interface is its vtable slot order and part
// of the binary contract with the host: never reorder, insert or add a virtual
// destructor. Objects the host creates for the plug-in start with a reference
// count of 0; the plug-in takes them with AddRef at once and gives them back
// with Release. Messages handed to Send and Receive belong to the host.
#ifndef VELMORA_PLUGIN_HOST_INTERFACES_H_
#define VELMORA_PLUGIN_HOST_INTERFACES_H_

#if defined(_WIN32) && !defined(_WIN64)
#define VELMORA_CALL __stdcall
#else
#define VELMORA_CALL
#endif

#if defined(_WIN32)
#define VELMORA_EXPORT
#else
#define VELMORA_EXPORT __attribute__((visibility("default")))
#endif

struct IMessageField {
  virtual const char* VELMORA_CALL GetStr(int index) = 0;  // may be null
  virtual int VELMORA_CALL GetInt(int index) = 0;
  virtual const void* VELMORA_CALL GetRaw(int* length, int index) = 0;  // null if absent
  virtual int VELMORA_CALL SetStr(const char* text, int index) = 0;
  virtual int VELMORA_CALL SetInt(int value, int index) = 0;
  virtual int VELMORA_CALL SetRaw(const void* data, int length) = 0;

 protected:
  ~IMessageField() = default;
};

struct IHostMessage {
  virtual int VELMORA_CALL AddRef() = 0;
  virtual int VELMORA_CALL Release() = 0;
  virtual IMessageField* VELMORA_CALL GetField(int tag) = 0;  // never null
  virtual int VELMORA_CALL LoadBuffer(const void* data, int length) = 0;
  virtual const void* VELMORA_CALL GetBuffer(int* length) = 0;
  virtual int VELMORA_CALL Prepare(int reserved, int function_id) = 0;
  virtual int VELMORA_CALL ChangeToReply() = 0;
  virtual int VELMORA_CALL ResetField(int tag) = 0;

 protected:
  ~IHostMessage() = default;
};

struct IUnpacker {
  virtual int VELMORA_CALL AddRef() = 0;
  virtual int VELMORA_CALL Release() = 0;
  virtual int VELMORA_CALL FindColumn(const char* name) = 0;      // -1 if absent
  virtual const char* VELMORA_CALL GetStr(const char* name) = 0;  // may be null
  virtual char VELMORA_CALL GetChar(const char* name) = 0;
  virtual double VELMORA_CALL GetDouble(const char* name) = 0;
  virtual int VELMORA_CALL GetInt(const char* name) = 0;
  virtual int VELMORA_CALL GetRowCount() = 0;  // 0: empty

 protected:
  ~IUnpacker() = default;
};

struct IPacker {
  virtual int VELMORA_CALL AddRef() = 0;
  virtual int VELMORA_CALL Release() = 0;
  virtual int VELMORA_CALL BeginPack() = 0;
  virtual int VELMORA_CALL AddField(const char* name, char type, int width, int scale) = 0;
  virtual int VELMORA_CALL AddStr(const char* value) = 0;
  virtual int VELMORA_CALL AddInt(int value) = 0;
  virtual int VELMORA_CALL AddChar(char value) = 0;
  virtual int VELMORA_CALL AddRaw(const void* data, int length) = 0;
  virtual int VELMORA_CALL EndPack() = 0;
  virtual void* VELMORA_CALL GetPackBuf() = 0;
  virtual int VELMORA_CALL GetPackLen() = 0;
  virtual int VELMORA_CALL FreePackBuf(void* buffer) = 0;

 protected:
  ~IPacker() = default;
};

struct IMessageSender {
  virtual int VELMORA_CALL SendRequest(IHostMessage* message, int timeout, int flags) = 0;

 protected:
  ~IMessageSender() = default;
};

struct IHostContext {
  virtual IHostMessage* VELMORA_CALL CreateMessage() = 0;
  virtual IPacker* VELMORA_CALL CreatePacker(int option) = 0;
  virtual IUnpacker* VELMORA_CALL CreateUnpacker(const void* data,
                                                 int length) = 0;  // null if unreadable
  virtual IMessageSender* VELMORA_CALL GetSender() = 0;            // null: cannot be served
  virtual int VELMORA_CALL PostMessage(IHostMessage* message) = 0;

 protected:
  ~IHostContext() = default;
};

extern "C" {
VELMORA_EXPORT bool VELMORA_CALL Load(IHostContext* context, int reserved);
VELMORA_EXPORT bool VELMORA_CALL Send(IHostContext* context, IHostMessage* message, int reserved);
VELMORA_EXPORT bool VELMORA_CALL Receive(IHostContext* context, IHostMessage* message,
                                         int reserved);
VELMORA_EXPORT int VELMORA_CALL GetErrorMsgStartNo();
VELMORA_EXPORT const char* VELMORA_CALL GetErrorMsg(int number);
VELMORA_EXPORT void VELMORA_CALL UnLoad(IHostContext* context);
}

#endif  // VELMORA_PLUGIN_HOST_INTERFACES_H_
