; The Windows installer: a per-user install of Kelbrano into
; %LOCALAPPDATA%\Programs\Kelbrano, with a Start-menu shortcut and an entry
; under the user's installed programs. No administrator rights are asked for.
;
; makensis -DSETTINGS=<installer-settings.nsh> installer.nsi
;
; The settings file (written by packaging/CMakeLists.txt) defines VERSION,
; IDENTIFIER, PUBLISHER, ICON, RUNTIME_ADDRESS, STAGE (what `cmake --install`
; put in place), FILES (the list of those files, made by file-list.cmake)
; and OUTFILE; each can be given on the command line instead.

!include "${SETTINGS}"
!include LogicLib.nsh
!include FileFunc.nsh

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Kelbrano"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!include "${FILES}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${LEGAL_NOTICE}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A message for the user: a message box, or in silent mode a line on the
; standard error stream (when the installer has one), so that a script that
; runs it with /S learns why it failed.
!macro KelbranoTell FLAGS TEXT
  ${If} ${Silent}
    Push "${TEXT}"
    Call WriteStdErr
  ${Else}
    MessageBox ${FLAGS} "${TEXT}"
  ${EndIf}
!macroend

Function WriteStdErr
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::GetStdHandle(i -12) p .r1'
  ${If} $1 P<> 0
  ${AndIf} $1 P<> -1
    StrCpy $0 "$0$\r$\n"
    System::Call 'kernel32::lstrlenA(m r0) i .r2'
    System::Call 'kernel32::WriteFile(p r1, m r0, i r2, *i 0, p 0)'
  ${EndIf}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Whether the WebView2 runtime is installed: its EdgeUpdate client key,
; machine-wide or per user, with a version other than 0.0.0.0 (the program
; itself asks the same).
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
Function RuntimeInstalled
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
  Exch $0
FunctionEnd

; The shortcut's AppUserModelID (the shortcut's property store): the
; identifier, so that the taskbar groups the program's windows under it.
; $0 is the shortcut; on return $0 is 0 on success.
Function SetShortcutAppId
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $5 $0
  StrCpy $0 1
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, \
                g "{000214F9-0000-0000-C000-000000000046}", *p .r1) i .r2'
  ${If} $2 = 0
    System::Call '$1->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r2) i .r3'
    ${If} $3 = 0
      ; IPersistFile::Load(path, STGM_READWRITE)
      System::Call '$2->5(w r5, i 2) i .r3'
      ${If} $3 = 0
        System::Call '$1->0(g "{886d8eeb-8cf2-4446-8d02-cdba1dbdcf99}", *p .r4) i .r3'
        ${If} $3 = 0
          ; PKEY_AppUserModel_ID and a PROPVARIANT of type VT_LPWSTR.
          System::Call '*(g "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r3'
          System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, w "${IDENTIFIER}", p 0) p .r5'
          ; IPropertyStore::SetValue, ::Commit, then IPersistFile::Save(NULL, TRUE)
          System::Call '$4->6(p r3, p r5) i .r0'
          ${If} $0 = 0
            System::Call '$4->7() i .r0'
          ${EndIf}
          ${If} $0 = 0
            System::Call '$2->6(p 0, i 1) i .r0'
          ${EndIf}
          System::Free $3
          System::Free $5
          System::Call '$4->2()'
        ${EndIf}
      ${EndIf}
      System::Call '$2->2()'
    ${EndIf}
    System::Call '$1->2()'
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

Section "Kelbrano"
  SetShellVarContext current

  ; Nothing is written before it is sure that the folder can be written to.
  StrCpy $1 0
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $1 1
  ${EndIf}
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $0 "$INSTDIR\.kelbrano-setup" w
  ${If} ${Errors}
    ${If} $1 = 1
      RMDir "$INSTDIR"
    ${EndIf}
    !insertmacro KelbranoTell "MB_OK|MB_ICONSTOP" "${PRODUCT} could not be installed: the folder $INSTDIR cannot be written to."
    SetErrorLevel 2
    Abort
  ${EndIf}
  FileClose $0
  Delete "$INSTDIR\.kelbrano-setup"

  ; An earlier version: its own uninstaller takes it away first, so that no
  ; file of it stays behind. The user's files are not touched.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the installed version from $0"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    ${If} $0 != $INSTDIR
      RMDir "$0"
    ${EndIf}
  ${EndIf}

  !insertmacro KelbranoInstallFiles
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\kelbrano.exe" "" "$INSTDIR\kelbrano.exe" 0
  StrCpy $0 "${SHORTCUT}"
  Call SetShortcutAppId
  ${If} $0 <> 0
    DetailPrint "The shortcut's AppUserModelID could not be set"
  ${EndIf}

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelbrano.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Without the WebView2 runtime the program cannot open its window; the
  ; install goes on, and the user learns where to get the runtime.
  Call RuntimeInstalled
  Pop $0
  ${If} $0 = 0
    DetailPrint "The Microsoft WebView2 Runtime is not installed"
    !insertmacro KelbranoTell "MB_OK|MB_ICONINFORMATION" "${PRODUCT} needs the Microsoft WebView2 Runtime, which is not installed on this computer. Download it from ${RUNTIME_ADDRESS}"
  ${EndIf}
SectionEnd

; The uninstaller removes what the installer put in place and nothing else:
; the window-state file and the web view's profile, in the user's
; application-data folders, stay. Running it again finds nothing to remove.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro KelbranoRemoveFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
