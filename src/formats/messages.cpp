/*
 * Supplies the wording the two archive engines show, as one fixed table for each engine. Callers
 * pick the table once by format and read its fields, so engine code needs no branches of its own
 * for wording.
 */
#include "formats/messages.h"

namespace formats {

const EngineMessages& messagesFor(Format format) {
    // The strings fill the struct by position, so their order here must match the field order of
    // EngineMessages.
    static const EngineMessages kel{
        "This file not KEL !!!",
        "Invalid Password!",
        "Error Occured : ",
        " : is Read Only , Please Change Folder!",
        "All files sucess extract!!",
        " : is Read Only . Please Change Folder!",
        "File [ ",
        " ] Already exist , Are You Sure To Overwrite ?",
        "File [",
        "] is already exist in archive ! \r\nBramble cannot added , Please Change or Delete!",
        "New File [",
        "] Sucess Added !",
        "Are you sure to delete ?",
    };
    static const EngineMessages dun{
        "This File Not DUN",
        "Password Invalid!",
        "Error : ",
        " : Is Read Only!!! Please Change Folder!!!",
        "All files sucess extract!!!",
        " : adalah unwriteable path !. Silahkan Pilih Lokasi yg bisa ditulisi",
        "File [ ",
        " ] Already Exist !,Are You Sure To Overwrite ?",
        "File [",
        "] already exist in archive ! \r\nBramble cannot overwrite , please change or delete!",
        "New [",
        "] sucess added !",
        "Are You Sure To Delete?",
    };
    // Every format other than Kel gets the DUN table.
    return format == Format::Kel ? kel : dun;
}

} // namespace formats
