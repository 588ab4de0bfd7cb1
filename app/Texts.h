#pragma once
// Every fixed text of the application, in one place, as cp936 bytes. Written in UTF-8 here and turned
// into cp936 once, at the first use.
#include <string>

#include "engine/Shared.h"

struct AppTexts {
    // Main window frame: caption, page and tab captions, labels, the tray menu's item, the font name.
    std::string Caption = T("Tavlo发票开票升级系统");
    std::string PageUpdate = T("检测升级");
    std::string PageDec = T("下载界面");
    std::string PageSet = T("升级设置");
    std::string PageNote = T("升级完成");
    std::string TitleLong = T("Tavlo发票开票系统"); // also the popup's title
    std::string TitleShort = T("Tavlo开票系统");
    std::string PleaseUpdate = T("请您及时更新程序"); // also set from the popup
    std::string ServerVersion = T("服务器最新版本：");
    std::string NotChecked = T("未检测");
    std::string CurrentVersion = T("当前版本：");
    std::string SettingsLink = T("系统设置");
    std::string Updating = T("正在升级中，请勿断开网络连接或者关闭升级窗口");
    std::string ThreeDots = T("．．．");
    std::string TabBasic = T("基础设置");
    std::string TabProxy = T("代理服务器设置");
    std::string ServerAddress = T("服务器地址：");
    std::string ServerPort = T("服务器端口：");
    std::string ServerDir = T("服务器目录：");
    std::string UseProxy = T("使用代理服务器");
    std::string ProxyUser = T("服务器用户：");
    std::string ProxyPassword = T("服务器密码：");
    std::string Quiet = T("静默升级");
    std::string Updated = T("已对系统进行了更新");
    std::string Exit = T("退  出"); // two blanks
    std::string NoVersion = T(NoVersionUtf8); // the check worker's text too
    std::string SongTi = T("宋体"); // the popup's font too
    // Start-up: a program folder whose path the program cannot name as it is.
    std::string AppDirUnnamed = T("程序所在文件夹的路径中含有无法识别的字符，升级程序不能运行！");
    // Check run: log lines, boxes and the status after a failed check.
    std::string NoConfigLog = T("配置文件信息不全，无法检测更新！");
    std::string NoConfigBox = T("配置文件信息不全，请进行“系统设置”！");
    std::string SelfUpdateLog = T("检测到自动升级系统有更新！");
    std::string CountLogHead = T("有");
    std::string CountLogTail = T("个文件可以更新！");
    std::string NothingLog = T("系统没有发现更新");
    std::string NothingBox = T("系统没有发现更新！");
    std::string FailedLog = T("下载校验文件失败，更新失败！");
    std::string FailedBox = T("下载校验文件失败，更新失败！");
    std::string FailedStatus = T("检查更新失败");
    std::string ErrorLog = T("检测过程出错，更新失败！");
    std::string ErrorBox = T("检测过程错误，更新失败！");
    // Scheduler: a download's folder that cannot be made.
    std::string FolderFailed = T("创建文件夹失败！");
    // Swap and rollback: the moves and the counts.
    std::string MoveFailed = T("移动文件失败！");
    std::string UpdatedHead = T("更新了");
    std::string FilesTail = T("个文件！"); // the finish's count too
    std::string RestoreFailed = T("还原失败！");
    std::string RestoredHead = T("共还原");
    // Finish: the download count, the confirmation box and the outcome.
    std::string DownloadedHead = T("共下载");
    std::string Confirm = T("升级文件下载完成，将暂时关闭Tavlo发票开票系统,确定更新吗？");
    std::string ConfirmCaption = T("下载完成");
    std::string Succeeded = T("升级成功！");
    std::string Failed = T("升级失败！");
    std::string Swapping = T("正在更新文件，请稍候…"); // why a log-off waits during the swap
    // A self-update that cannot run, each line followed by the batch file's path: the batch cannot name
    // the program's folder in the console's code page, cannot be written, the running updater cannot be
    // copied as its fallback (the copy's path, then the batch's), the system does not start it.
    std::string SelfPathUnnamed = T("程序所在文件夹的路径中含有批处理无法识别的字符，自动升级系统不能更新：");
    std::string SelfBatchNotWritten = T("无法写入批处理文件，自动升级系统不能更新：");
    std::string SelfCopyHead = T("无法将自动升级系统备份到");
    std::string SelfCopyTail = T("，自动升级系统不能更新：");
    std::string SelfBatchNotStarted = T("系统未能启动批处理文件，自动升级系统不能更新：");
    // The downloaded updater is no program that this system starts (its path follows): it cannot be read
    // (the system's reason in brackets), it is no program at all, or it is one for another processor
    // (its own, then those this system runs, joined by the list mark).
    std::string SelfUnreadableHead = T("无法读取新的自动升级系统（");
    std::string SelfUnreadableTail = T("），自动升级系统不能更新：");
    std::string SelfNotAProgram = T("新的自动升级系统不是可执行程序，自动升级系统不能更新：");
    std::string SelfOtherMachineHead = T("新的自动升级系统是");
    std::string SelfOtherMachineMiddle = T("程序，本系统只能运行");
    std::string SelfOtherMachineTail = T("程序，自动升级系统不能更新：");
    std::string ListMark = T("、");
    // The command interpreter can neither work in a network folder nor be given a path with "%".
    std::string SelfNetworkPercent = T("程序所在的网络文件夹路径中含有“%”，批处理无法运行，自动升级系统不能更新：");
    // At start, after a batch was given the new updater: the new one still beside the old one (its path
    // follows), which the batch could not put in place; removed, or kept, the system's reason in brackets.
    std::string SelfNotReplaced = T("自动升级系统未能替换，已删除未替换的新版本：");
    std::string SelfNotReplacedKept = T("自动升级系统未能替换，无法删除未替换的新版本：");
    std::string ReasonOpen = T("（");
    std::string ReasonClose = T("）");
    // At a later start: such a leftover, reported before, is removed now.
    std::string SelfLeftoverRemoved = T("已删除遗留的自动升级系统新版本：");
    // Popup and tray: the popup's labels and the tray icon's tip.
    std::string PopupNews = T("系统有文件可更新！");
    std::string PopupDetails = T("》查看详情");
    std::string PopupBackground = T("》后台升级");
    std::string TrayTip = T("Tavlo升级系统");
    // Page buttons: the check status, the cancel question, the growing dots.
    std::string Checking = T("正在检查更新");
    std::string CheckingDots3 = T("正在检查更新...");
    std::string AskCancel = T("确定要取消本次更新吗？");
    std::string Cancelled = T("取消系统更新！"); // also a refused swap at the finish
    std::string Dot = T("．"); // full width: two bytes in cp936
    // Settings page: the save checks and the connection test.
    std::string SaveDuringDownload = T("升级过程中，不能进行系统设置！");
    std::string ProxyEmpty = T("代理服务器“地址”和“端口”不能为空！");
    std::string ServerEmpty = T("“服务器地址”，“服务器端口”和“服务器目录”不能为空！");
    std::string ProxyPwdTooLong = T("代理服务器“密码”过长，不能保存！");
    std::string TestCaption = T("信息提示");
    std::string TestOk = T("连接测试成功!");
    std::string TestNotConnected = T("连接测试失败，请检查配置!");
    std::string TestFailed = T("连接失败，请检查配置!");
};

// The texts, built on the first call.
const AppTexts& Txt();
