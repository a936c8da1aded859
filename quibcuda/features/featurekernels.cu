#include "platform/cudart/devicecode.h"

#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/features/featurekernels.h"
#include "quibcuda/imageops/deviceimageview.h"
#include "quibcuda/imageops/launchrule.h"
#include "quibcuda/imageops/textureobject.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// The value of a dot product that can never be a match.
constexpr float kNoMatch = -1.0e38f;
// The shared arrays of the best-two passes hold one entry per thread.
constexpr int kMaxBest2Threads = 512;
constexpr int kMaxDescriptorRows = kMaxBest2Threads * kMaxBest2Threads;

}  // namespace

// The linear index of a thread of the square launches of the Tirrik kernels.
__device__ inline int64_t squareThreadIndex() {
    return (int64_t(blockIdx.y * blockDim.y + threadIdx.y) * gridDim.x + blockIdx.x) * blockDim.x +
           threadIdx.x;
}

// ---- extremum search -------------------------------------------------------------------------

__global__ void FindLocalMaximaCudaKernelTexture(cudaTextureObject_t previous,
                                                 cudaTextureObject_t centre,
                                                 cudaTextureObject_t next,
                                                 DeviceImageView<char> mask, float scaleX,
                                                 float scaleY, float threshold, int level,
                                                 DeviceImageView<char> output) {
    (void)level;
    const int x = int(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = int(blockIdx.y * blockDim.y + threadIdx.y);
    if (x < 1 || y < 1 || x >= int(output.mWidth) - 1 || y >= int(output.mHeight) - 1) return;
    if (mask.mData) {
        const int mx = int(float(x) * scaleX + 0.5f);
        const int my = int(float(y) * scaleY + 0.5f);
        if (mx < 0 || my < 0 || mx >= int(mask.mWidth) || my >= int(mask.mHeight) ||
            *mask.at(uint32_t(mx), uint32_t(my), 0) == 0)
            return;
    }
    const float v = tex2D<float>(centre, float(x), float(y));
    const bool maximum = v >= 0.8f * threshold;
    const bool minimum = v <= -0.8f * threshold;
    if (!maximum && !minimum) return;  // also a NaN centre
    const cudaTextureObject_t planes[3] = {previous, centre, next};
    for (int p = 0; p < 3; ++p)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (p == 1 && dx == 0 && dy == 0) continue;
                const float n = tex2D<float>(planes[p], float(x + dx), float(y + dy));
                // A NaN neighbour fails both comparisons.
                if (maximum ? !(v > n) : !(v < n)) return;
            }
    *output.at(uint32_t(x), uint32_t(y), 0) = 1;
}

QuibDeviceImage<char> FindLocalMaximaCuda(QuibDeviceImage<float> stack, QuibDeviceImage<char> mask,
                                          float scaleX, float scaleY, float threshold,
                                          int ringLevel) {
    QuibDeviceImage<char> result(stack.mWidth, stack.mHeight, 1, 1, char(0xFF), false);
    if (result.mData)
        checkCudaError(
            cudaMemset2D(result.mData, result.mPitch, 0, result.rowBytesUnpadded(), result.mHeight),
            true);
    if (stack.mWidth < 3 || stack.mHeight < 3) return result;
    if (stack.mDepth < 3 || stack.mChannels != 1)
        throw std::invalid_argument("extremum search: the stack needs three one-channel planes");
    const QuibDeviceImage<float> ring = textureReadyCopy(stack);
    auto bind = [&](int z) {
        const QuibDeviceImage<float> plane = ring.planes(uint32_t(z), 1);
        return TextureObject::pitch2D(plane.mData, plane.mWidth, plane.mHeight, plane.mPitch);
    };
    const int level = ((ringLevel % 3) + 3) % 3;
    const TextureObject previous = bind((level + 2) % 3);
    const TextureObject centre = bind(level);
    const TextureObject next = bind((level + 1) % 3);
    const dim3 block = blockShapeFor(FindLocalMaximaCudaKernelTexture);
    const dim3 grid = gridCovering(block, stack.mWidth, stack.mHeight);
    TOLV_LAUNCH(FindLocalMaximaCudaKernelTexture, grid, block)
    (previous.handle(), centre.handle(), next.handle(), viewOf(mask), scaleX, scaleY, threshold,
     ringLevel, viewOf(result));
    safeCudaDeviceSynchronize();
    return result;
}

// ---- Tirrik window data ----------------------------------------------------------------------

__global__ void TirrikDescriptorsDataStep1Kernel(TirrikDescriptorsDataParameters p) {
    const int64_t t = squareThreadIndex();
    if (t >= p.keypointCount) return;
    const int o = p.offsets[t];
    if (o < 0) return;
    const int r = int(p.keypoints[6 * t + 3]);
    const int count = (2 * r + 3) * (2 * r + 3);
    for (int e = 0; e < count; ++e) p.indices[o + e] = int(t);
}

__global__ void TirrikDescriptorsDataStep2Kernel(TirrikDescriptorsDataParameters p) {
    const int64_t t = squareThreadIndex();
    if (t >= p.dataSize) return;
    const int i = p.indices[t];
    if (i < 0) {  // an element no window claimed
        p.buffer[t] = -1.0f;
        return;
    }
    const float* row = p.keypoints + 6 * int64_t(i);
    const int r = int(row[3]);
    const int plane = int(row[4]);
    const int octave = int(row[5]);
    const int rel = int(t) - p.offsets[i];
    const int n = 2 * r + 3;
    const int u = int(row[0] + 0.5f) + rel % n - (r + 1);
    const int v = int(row[1] + 0.5f) + rel / n - (r + 1);
    const int w = int(p.octaveWidths[octave]);
    const int h = int(p.octaveHeights[octave]);
    if (u < 1 || u > w - 2 || v < 1 || v > h - 2) p.indices[t] = -1;
    if (u < 0 || u > w - 1 || v < 0 || v > h - 1) {
        p.buffer[t] = -1.0f;
        return;
    }
    p.buffer[t] =
        p.octaveData[octave][(int64_t(plane) * h + v) * int64_t(p.octavePitches[octave]) + u];
}

void LaunchTirrikDescriptorsData(TirrikDescriptorsDataParameters p) {
    // Owners start as -1, so an element no window claims is skipped, never read as keypoint -1.
    if (p.dataSize > 0)
        checkCudaError(cudaMemset2D(p.indices, size_t(p.dataSize) * sizeof(int), 0xFF,
                                    size_t(p.dataSize) * sizeof(int), 1),
                       true);
    dim3 block = blockShapeFor(TirrikDescriptorsDataStep1Kernel);
    uint32_t side = squareSideFor(uint64_t(p.keypointCount > 0 ? p.keypointCount : 0));
    TOLV_LAUNCH(TirrikDescriptorsDataStep1Kernel,
                dim3((side + block.x) / block.x, (side + block.y) / block.y), block)
    (p);
    safeCudaDeviceSynchronize();
    block = blockShapeFor(TirrikDescriptorsDataStep2Kernel);
    side = squareSideFor(uint64_t(p.dataSize > 0 ? p.dataSize : 0));
    TOLV_LAUNCH(TirrikDescriptorsDataStep2Kernel,
                dim3((side + block.x) / block.x, (side + block.y) / block.y), block)
    (p);
    safeCudaDeviceSynchronize();
}

// ---- Tirrik descriptor accumulation ----------------------------------------------------------

__global__ void TirrikDescriptorsCalculatorKernel(TirrikDescriptorsCalculatorParameters p,
                                                  cudaTextureObject_t texDataBuffer) {
    const int64_t t = squareThreadIndex();
    const int e = int(t / p.groupOrientations);
    const int j = int(t % p.groupOrientations);
    if (e >= p.chunkLength) return;
    const int i = p.indices[e];
    if (i < 0) return;
    if (j >= int(p.orientations[i])) return;
    const float* row = p.keypoints + 6 * int64_t(i);
    const float x = row[0];
    const float y = row[1];
    const int r = int(row[3]);
    const int rel = e + p.chunkStart - p.offsets[i];
    const int n = 2 * r + 3;
    const int b = rel % n - r - 1;
    const int a = rel / n - r - 1;
    const float dx = float(int(x + 0.5f) + b) - x;
    const float dy = float(int(y + 0.5f) + a) - y;
    const float limit = float(p.rings) + 0.5f;
    const float ringWidth = float(r) / limit;
    const float rho = sqrtf(dx * dx + dy * dy) / ringWidth;
    if (rho > limit) return;
    const float theta = p.orientations[int64_t(j + 1) * p.keypointCount + i];
    const float ct = cosf(theta);
    const float st = sinf(theta);
    const float alpha = (atan2f(dy * ct + dx * st, dx * ct - dy * st) + 3.1415927f) /
                        (6.2831855f / float(p.sectors));
    const int s0Raw = int(floorf(alpha));
    const float fa = alpha - float(s0Raw);
    const int r0 = int(floorf(rho - 0.5f));
    const float fr = rho - (float(r0) + 0.5f);
    const int s0 = ((s0Raw % p.sectors) + p.sectors) % p.sectors;
    const int s1 = (s0 + 1) % p.sectors;

    // The 3 x 3 neighbourhood; neighbours outside the chunk's texture range come from the
    // buffer itself (a chunk may cut through a window).
    float values[9];
    const int taps[9] = {-n - 1, -n, -n + 1, -1, 0, 1, n - 1, n, n + 1};
    for (int k = 0; k < 9; ++k) {
        const int q = e + taps[k];
        values[k] = q >= 0 && q < p.chunkLength
                        ? tex1Dfetch<float>(texDataBuffer, int(q + p.textureOffset))
                        : p.buffer[q];
    }
    const int filters = p.edgeBins / 2;
    const float* kernels = p.kernels + (int64_t(i) * p.maxOrientations + j) * filters * 9;
    float* descriptor = p.descriptors + (int64_t(j) * p.keypointCount + i) * 128;
    const int ringsOf[2] = {r0, r0 + 1};
    const float weights[2] = {1.0f - fr, fr};
    for (int q = 0; q < filters; ++q) {
        float g = 0.0f;
        for (int k = 0; k < 9; ++k) g += kernels[9 * q + k] * values[k];
        const int bin = g > 0.0f ? q : q + filters;
        float* base = descriptor + bin * p.rings * p.sectors;
        for (int k = 0; k < 2; ++k) {
            const int ring = ringsOf[k];
            if (ring < 0 || ring >= p.rings) continue;
            atomicAdd(base + ring * p.sectors + s0, fabsf((1.0f - fa) * weights[k] * g));
            atomicAdd(base + ring * p.sectors + s1, fabsf(fa * weights[k] * g));
        }
    }
}

void LaunchTirrikDescriptorsCalculator(TirrikDescriptorsCalculatorParameters p) {
    if (p.chunkLength <= 0 || p.groupOrientations <= 0) return;
    const TextureObject texture = TextureObject::linear(p.buffer, size_t(p.chunkLength), 1);
    p.textureOffset = texture.offset();
    const dim3 block = blockShapeFor(TirrikDescriptorsCalculatorKernel);
    const uint32_t side = squareSideFor(uint64_t(p.groupOrientations) * uint64_t(p.chunkLength));
    TOLV_LAUNCH(TirrikDescriptorsCalculatorKernel,
                dim3((side + block.x) / block.x, (side + block.y) / block.y), block)
    (p, texture.handle());
    safeCudaDeviceSynchronize();
}

// ---- best-two matching -----------------------------------------------------------------------

__global__ void FillWithMin(float* values) {
    values[blockIdx.x * blockDim.x + threadIdx.x] = kNoMatch;
}

// Block j: the dot product of row `row` of A with row j of B, both read as float4 texels.
template <int L>
__global__ void DotKernelTextures(cudaTextureObject_t textureA, cudaTextureObject_t textureB,
                                  int offsetA, int offsetB, float* dots, int row) {
    constexpr int kThreads = L / 4;
    __shared__ float partial[kThreads];
    const int t = int(threadIdx.x);
    const float4 a = tex1Dfetch<float4>(textureA, offsetA + row * kThreads + t);
    const float4 b = tex1Dfetch<float4>(textureB, offsetB + int(blockIdx.x) * kThreads + t);
    partial[t] = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // Every step waits for the writes of the one before (no warp-synchronous shortcut).
    __syncthreads();
    for (int stride = kThreads / 2; stride > 0; stride /= 2) {
        if (t < stride) partial[t] += partial[t + stride];
        __syncthreads();
    }
    if (t == 0) {
        const float sum = partial[0];
        dots[blockIdx.x] = sum != sum ? kNoMatch : fminf(sum, 1.0f);
    }
}

// Merges the partner's best two into the kept best two.
__device__ inline void mergeBestTwo(float& best, int& bestIndex, float& second, int& secondIndex,
                                    float partnerBest, int partnerBestIndex, float partnerSecond,
                                    int partnerSecondIndex) {
    if (partnerBest > best) {
        second = best;
        secondIndex = bestIndex;
        best = partnerBest;
        bestIndex = partnerBestIndex;
        if (partnerSecond > second) {
            second = partnerSecond;
            secondIndex = partnerSecondIndex;
        }
    } else if (partnerBest > second) {
        second = partnerBest;
        secondIndex = partnerBestIndex;
    }
}

// The shared tree reduction of both passes; thread 0 ends with the block's best two.
__device__ void reduceBestTwo(float* best, int* bestIndex, float* second, int* secondIndex) {
    const int t = int(threadIdx.x);
    __syncthreads();
    for (int stride = int(blockDim.x) / 2; stride > 0; stride /= 2) {
        if (t < stride)
            mergeBestTwo(best[t], bestIndex[t], second[t], secondIndex[t], best[t + stride],
                         bestIndex[t + stride], second[t + stride], secondIndex[t + stride]);
        __syncthreads();
    }
}

__global__ void Best2KernelPass1(const float* dots, float* best, float* second, int* bestIndex,
                                 int* secondIndex) {
    __shared__ float sBest[kMaxBest2Threads];
    __shared__ float sSecond[kMaxBest2Threads];
    __shared__ int sBestIndex[kMaxBest2Threads];
    __shared__ int sSecondIndex[kMaxBest2Threads];
    const int t = int(threadIdx.x);
    const int j = int(blockIdx.x * blockDim.x) + t;
    sBest[t] = dots[j];
    sBestIndex[t] = dots[j] > kNoMatch ? j : -1;
    sSecond[t] = kNoMatch;
    sSecondIndex[t] = -1;
    reduceBestTwo(sBest, sBestIndex, sSecond, sSecondIndex);
    if (t == 0) {
        best[blockIdx.x] = sBest[0];
        second[blockIdx.x] = sSecond[0];
        bestIndex[blockIdx.x] = sBestIndex[0];
        secondIndex[blockIdx.x] = sSecondIndex[0];
    }
}

__global__ void Best2KernelPass2(float* best, float* second, int* bestIndex, int* secondIndex,
                                 float* rowBest, float* rowSecond, int* rowBestIndex,
                                 int* rowSecondIndex, int row, int partCount) {
    __shared__ float sBest[kMaxBest2Threads];
    __shared__ float sSecond[kMaxBest2Threads];
    __shared__ int sBestIndex[kMaxBest2Threads];
    __shared__ int sSecondIndex[kMaxBest2Threads];
    const int t = int(threadIdx.x);
    const bool part = t < partCount;
    sBest[t] = part ? best[t] : kNoMatch;
    sSecond[t] = part ? second[t] : kNoMatch;
    sBestIndex[t] = part ? bestIndex[t] : -1;
    sSecondIndex[t] = part ? secondIndex[t] : -1;
    reduceBestTwo(sBest, sBestIndex, sSecond, sSecondIndex);
    if (t == 0) {
        rowBest[row] = sBest[0];
        rowSecond[row] = sSecond[0];
        rowBestIndex[row] = sBestIndex[0];
        rowSecondIndex[row] = sSecondIndex[0];
    }
}

__global__ void ComputeDistanceFromDot(float* best, float* second) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    best[i] = 2.0f - 2.0f * best[i];
    second[i] = 2.0f - 2.0f * second[i];
}

namespace {

// Device memory of one matcher call; freed on every way out.
class DeviceBuffer {
public:
    explicit DeviceBuffer(size_t bytes) : mData(safeCudaMalloc(bytes)) {}
    DeviceBuffer(const DeviceBuffer&) = delete;
    DeviceBuffer& operator=(const DeviceBuffer&) = delete;
    ~DeviceBuffer() { (void)cudaFree(mData); }
    float* floats() const { return static_cast<float*>(mData); }
    int* ints() const { return static_cast<int*>(mData); }

private:
    void* mData;
};

template <int L>
void launchDotRow(dim3 grid, cudaTextureObject_t a, cudaTextureObject_t b, int offsetA, int offsetB,
                  float* dots, int row) {
    TOLV_LAUNCH(DotKernelTextures<L>, grid, dim3(L / 4))(a, b, offsetA, offsetB, dots, row);
}

}  // namespace

void MatchDescriptorsBest2Cuda(int length, const float* a, int countA, const float* b, int countB,
                               float* bestDistance, float* secondDistance, int* bestIndex,
                               int* secondIndex) {
    if (length != 32 && length != 64 && length != 128 && length != 256)
        throw std::invalid_argument("descriptor matching: unsupported length " +
                                    std::to_string(length));
    if (countB < 1 || countB > kMaxDescriptorRows || countA < 0 || countA > kMaxDescriptorRows)
        throw std::invalid_argument("descriptor matching: " + std::to_string(countA) + " x " +
                                    std::to_string(countB) + " descriptors");
    if (countA == 0) return;
    int c = 32;
    const int rows = countA > countB ? countA : countB;
    while (c * c < rows) c *= 2;
    const size_t square = size_t(c) * size_t(c);
    DeviceBuffer deviceA(size_t(length) * size_t(countA) * sizeof(float));
    DeviceBuffer deviceB(size_t(length) * size_t(countB) * sizeof(float));
    DeviceBuffer dots(square * sizeof(float));
    DeviceBuffer partBest(square * sizeof(float));
    DeviceBuffer partSecond(square * sizeof(float));
    DeviceBuffer partBestIndex(square * sizeof(int));
    DeviceBuffer partSecondIndex(square * sizeof(int));
    DeviceBuffer rowBest(square * sizeof(float));
    DeviceBuffer rowSecond(square * sizeof(float));
    DeviceBuffer rowBestIndex(square * sizeof(int));
    DeviceBuffer rowSecondIndex(square * sizeof(int));

    TOLV_LAUNCH(FillWithMin, dim3(unsigned(c)), dim3(unsigned(c)))(dots.floats());
    safeCudaMemcpyToDevice(deviceA.floats(), a, size_t(length) * size_t(countA) * sizeof(float));
    safeCudaMemcpyToDevice(deviceB.floats(), b, size_t(length) * size_t(countB) * sizeof(float));
    const TextureObject textureA =
        TextureObject::linear(deviceA.floats(), size_t(length / 4) * size_t(countA), 4);
    const TextureObject textureB =
        TextureObject::linear(deviceB.floats(), size_t(length / 4) * size_t(countB), 4);

    const int parts = (countB + c - 1) / c;
    const dim3 dotGrid{unsigned(countB)};
    for (int row = 0; row < countA; ++row) {
        const cudaTextureObject_t ta = textureA.handle(), tb = textureB.handle();
        const int oa = textureA.offset(), ob = textureB.offset();
        switch (length) {
            case 256:
                launchDotRow<256>(dotGrid, ta, tb, oa, ob, dots.floats(), row);
                break;
            case 128:
                launchDotRow<128>(dotGrid, ta, tb, oa, ob, dots.floats(), row);
                break;
            case 64:
                launchDotRow<64>(dotGrid, ta, tb, oa, ob, dots.floats(), row);
                break;
            default:
                launchDotRow<32>(dotGrid, ta, tb, oa, ob, dots.floats(), row);
                break;
        }
        TOLV_LAUNCH(Best2KernelPass1, dim3(unsigned(parts)), dim3(unsigned(c)))
        (dots.floats(), partBest.floats(), partSecond.floats(), partBestIndex.ints(),
         partSecondIndex.ints());
        TOLV_LAUNCH(Best2KernelPass2, dim3(1), dim3(unsigned(c)))
        (partBest.floats(), partSecond.floats(), partBestIndex.ints(), partSecondIndex.ints(),
         rowBest.floats(), rowSecond.floats(), rowBestIndex.ints(), rowSecondIndex.ints(), row,
         parts);
    }
    TOLV_LAUNCH(ComputeDistanceFromDot, dim3(unsigned(c)), dim3(unsigned(c)))
    (rowBest.floats(), rowSecond.floats());
    // A failed launch is reported here, before any result is read.
    safeCudaDeviceSynchronize();
    safeCudaMemcpyToHost(bestDistance, rowBest.floats(), size_t(countA) * sizeof(float));
    safeCudaMemcpyToHost(secondDistance, rowSecond.floats(), size_t(countA) * sizeof(float));
    safeCudaMemcpyToHost(bestIndex, rowBestIndex.ints(), size_t(countA) * sizeof(int));
    safeCudaMemcpyToHost(secondIndex, rowSecondIndex.ints(), size_t(countA) * sizeof(int));
}
